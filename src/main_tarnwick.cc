#include <cstdio>

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "Usage: tarnwick config_file [script_file]\n");
    return 1;
  }
  return 0;
}
