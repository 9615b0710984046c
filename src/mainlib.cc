#include <cstdio>

int driver_main(int argc, char **argv) {
  std::fprintf(stderr, "Usage: %s [-fflag] [-ddebug] config_file\n", argv[0]);
  return 255;
}
