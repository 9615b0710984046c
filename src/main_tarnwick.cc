// tarnwick: the interactive LPC shell.  It brings up the same runtime as the
// driver (configuration, mudlib, master and simulated efuns, preloads) but
// opens no port and never runs the event loop; then it evaluates LPC typed
// at the terminal or read from a script, keeping its variables between
// snippets.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>

#include "mainlib.h"
#include "packages/async/async.h"
#include "shell/read_loop.h"
#include "shell/snippet_source.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/shutdown.h"

namespace {

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_SNIPPET_FAILED = 1;
constexpr int EXIT_FATAL = 1;

// Closes the script however main ends.
struct ScriptFile {
  FILE *f = nullptr;
  ~ScriptFile() {
    if (f) std::fclose(f);
  }
};

// The first argument that does not begin with "-"; "" when there is none,
// which the configuration loader then refuses.
const char *find_config_file(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    if (argv[i][0] != '-') return argv[i];
  return "";
}

// Leaves the interpreter idle: no current object, command giver, previous
// object or program, and empty stacks.
void enter_idle_state() {
  current_object = nullptr;
  if (command_giver) free_object(&command_giver, "set_command_giver");
  command_giver = nullptr;
  previous_ob = nullptr;
  current_prog = nullptr;
  caller_type = 0;
  call_origin = 0;
  reset_machine(0);
}

int run(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "Usage: tarnwick config_file [script_file]\n");
    return EXIT_USAGE;
  }
  // The script is opened before anything of the runtime starts, so a wrong
  // name leaves no trace behind.
  ScriptFile script;
  if (argc == 3) {
    script.f = std::fopen(argv[2], "r");
    if (!script.f) {
      std::fprintf(stderr, "tarnwick: cannot open script file: %s\n", argv[2]);
      return EXIT_USAGE;
    }
  }
  bool interactive = !script.f && isatty(STDIN_FILENO);

  setlocale(LC_ALL, "");
  // Float text must not depend on the caller's locale.
  setlocale(LC_NUMERIC, "C");

  RuntimeStartupOptions options;
  options.list_tables = false;
  options.extra_predefine = "__TARNWICK__";
  int status = runtime_startup(find_config_file(argc, argv), options);
  if (status != 0) return status;

  if (interactive) std::fputs("tarnwick -- interactive LPC REPL. Ctrl-D to exit.\n", stdout);

  Session session;
  int failures = run_read_loop(script.f ? script.f : stdin, interactive, session);
  enter_idle_state();
  // No shutdown: no master apply runs and nothing is saved.  The workers of
  // asynchronous requests are waited for within the same bound as the
  // driver's end (their callbacks never run) before what the snippets left
  // open is released; a database statement still running near the bound is
  // interrupted.
  discard_async_requests();
  release_runtime_holdings(false);
  return !interactive && failures > 0 ? EXIT_SNIPPET_FAILED : 0;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "tarnwick: fatal: %s\n", e.what());
    return EXIT_FATAL;
  }
}
