// tarnwick: the interactive LPC shell.  So far it checks its command line and
// opens the script; the runtime start-up and the read loop come with object
// loading.
#include <cstdio>

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "Usage: tarnwick config_file [script_file]\n");
    return 1;
  }
  // The script is opened before anything of the runtime starts, so a wrong
  // name leaves no trace behind.
  FILE *script = nullptr;
  if (argc == 3) {
    script = std::fopen(argv[2], "r");
    if (!script) {
      std::fprintf(stderr, "tarnwick: cannot open script file: %s\n", argv[2]);
      return 1;
    }
  }
  if (script) std::fclose(script);
  return 0;
}
