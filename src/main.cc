/*
 * Runs the driver; failures exit inside driver_main, so its return means status 0.
 */
#include "mainlib.h"

int main(int argc, char **argv) {
  driver_main(argc, argv);
  return 0;
}
