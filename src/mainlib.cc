#include "mainlib.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include <event2/event.h>
#include <nlohmann/json.hpp>
#include <unicode/uversion.h>
#ifdef HAVE_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif

#include "backend_libevent.h"
#include "base/internal/crash_handler.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/tracing.h"
#include "base/internal/version.h"
#include "base/internal/wall_clock.h"
#include "compiler/internal/compiler_utils.h"
#include "compiler/internal/identifiers.h"
#include "compiler/internal/lexer_utils.h"
#include "compiler/internal/predefines.h"
#include "compiler/internal/preprocessor.h"
#include "net/listen.h"
#include "packages/core/livings.h"
#include "packages/mudlib_stats/mudlib_stats.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/master.h"
#include "vm/internal/simul_efun.h"
#include "vm/internal/shutdown.h"
#include "vm/internal/simulate.h"

int shutdown_signal_fd = -1;

namespace {

constexpr int EXIT_STARTUP_FAILURE = -1;  // 255 to the parent
constexpr int EXIT_PORTS_FAILURE = 1;

int shutdown_signal_write_fd = -1;

bool starts_with(const char *text, const char *prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void start_allocator_thread() {
#ifdef HAVE_JEMALLOC
  bool enable = true;
  mallctl("background_thread", nullptr, nullptr, &enable, sizeof enable);
#endif
}

void print_banner(int argc, char **argv) {
  print_sep();
  std::string line = "Full Command Line: ";
  for (int i = 0; i < argc; i++) {
    line += argv[i];
    line += ' ';
  }
  debug_message("%s\n", line.c_str());
  time_t now = time(nullptr);
  debug_message("Boot Time: %s", ctime(&now));
  debug_message("Version: %s (%s)\n", build_version(), build_platform());
#ifdef HAVE_JEMALLOC
  const char *jemalloc_version = "";
  size_t size = sizeof jemalloc_version;
  if (mallctl("version", &jemalloc_version, &size, nullptr, 0) == 0) {
    debug_message("jemalloc Version: %s\n", jemalloc_version);
  }
#endif
  UVersionInfo icu;
  char icu_text[U_MAX_VERSION_STRING_LENGTH];
  u_getVersion(icu);
  u_versionToString(icu, icu_text);
  debug_message("ICU Version: %s\n", icu_text);
  debug_message("Backtrace support: %s.\n", native_stacktrace_support());
  print_sep();
}

// The value of the first "--tracing", or null when there is none.  A
// "--tracing" with nothing after it ends start-up.
const char *find_trace_file(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (argv[i][0] != '-' || std::strcmp(argv[i], "--tracing") != 0) continue;
    if (i + 1 >= argc) {
      debug_message("--tracing require an argument\n");
      std::exit(EXIT_STARTUP_FAILURE);
    }
    return argv[i + 1];
  }
  return nullptr;
}

void enable_debug_categories(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (!starts_with(argv[i], "-d")) continue;
    const char *name = argv[i] + 2;
    if (!*name) {
      debug_level |= DBG_connections | DBG_telnet;
      debug_message("Debug log enabled: %s\n", "default");
    } else {
      debug_level |= lookup_debug_level(name);
      debug_message("Debug log enabled: %s\n", name);
    }
  }
  debug_message("Final Debug Level: %d\n", debug_level);
}

// The first argument after the program name that does not begin with "-".
const char *find_config_file(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (argv[i][0] != '-') return argv[i];
  }
  return nullptr;
}

bool enter_mudlib_directory() {
  const char *mudlib = config_str[CFG_MUDLIB_DIR];
  debug_message("Execution root: %s\n", mudlib);
  if (chdir(mudlib) == -1) {
    // A relative name is taken from the start directory, which is often not
    // the one the administrator thinks of.
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    debug_message("Bad mudlib directory: '%s'. (relative to %s)\n", mudlib,
                  ec ? "an unknown directory" : cwd.c_str());
    return false;
  }
  debug_message("Initializing internal stuff ....\n");
  return true;
}

bool init_event_library() {
  // Routing the event library's log messages to the debug log: filled by the
  // periodic-tasks module.
  if (!init_event_base()) {
    debug_message("Unable to create the event base.\n");
    return false;
  }
  return true;
}

void take_boot_time() {
  // The evaluation limit is enforced (vm/internal/eval_limit.h): no warning.
  boot_time = wall_clock_secs();
}

void init_compiler_tables() {
  init_identifier_table();
  // init_local_tables(): filled by the compiler front end.
  max_eval_cost = static_cast<uint64_t>(CONFIG_INT(CFG_MAX_EVAL_COST));
}

void init_include_list() {
  set_inc_list(config_str[CFG_INCLUDE_DIRS]);
  init_preprocessor();
}

void init_predefines_and_stacks() {
  add_predefines();
  reset_machine(1);
  outoftime = 0;
}

void init_living_hash() { init_living_names(); }

void print_predefines() { list_predefines(); }

// The simulated-efun and master objects, under one error context; false
// after the failure's message.  A file that does not load ends the process
// inside init_simul_efun or init_master.
bool load_master_and_simul_efuns() {
  const char *simul_file = config_str[CFG_SIMUL_EFUN_FILE];
  const char *master_file = config_str[CFG_MASTER_FILE];
  error_context_t econ;
  save_context(&econ);
  try {
    init_simul_efun(simul_file);
    init_master(master_file);
  } catch (const lpc_error_t &) {
    restore_context(&econ);
    pop_context(&econ);
    debug_message("The simul_efun (%s) and master (%s) objects must be loadable.\n",
                  simul_file ? simul_file : "", master_file ? master_file : "");
    debug_message("Please check log files for exact error. \n");
    return false;
  }
  pop_context(&econ);
  return true;
}

void restore_usage_statistics() {
  restore_stat_list("domain_stats", &domains);
  restore_stat_list("author_stats", &authors);
}

// Holds a reference to an array for as long as it is walked.
struct ArrayHold {
  array_t *arr;
  explicit ArrayHold(array_t *a) : arr(a) { add_counted_ref(arr); }
  ~ArrayHold() { free_array(arr); }
  ArrayHold(const ArrayHold &) = delete;
  ArrayHold &operator=(const ArrayHold &) = delete;
};

// The master's "epilog" names the files to preload; each goes to its
// "preload".  Errors in either are caught and reported by the applies.
void run_preloads() {
  push_number(0);
  svalue_t *ret = safe_apply_master_ob(APPLY_EPILOG, 1);
  if (!ret || ret == MASTER_NOT_LOADED || ret->type != T_ARRAY || ret->u.arr->size == 0) return;
  ArrayHold list(ret->u.arr);
  bool progress = CONFIG_INT(CFG_DISPLAY_PRELOAD_PROGRESS) != 0;
  if (progress) debug_message("\nLoading preload files ...\n");
  for (int i = 0; i < list.arr->size; i++) {
    svalue_t *item = &list.arr->item[i];
    if (item->type != T_STRING) continue;
    if (progress) debug_message("%s...\n", item->u.string);
    push_svalue(item);
    eval_reentry_t reentry;
    safe_apply(applies_table[APPLY_PRELOAD], master_ob, 1, ORIGIN_DRIVER);
  }
}

// Calls the master's "flag" function with text; false when the call gives no
// result (no master, no such function, or an error).
bool call_master_flag(const char *text) {
  push_constant_string(text);
  svalue_t *ret = safe_apply_master_ob(APPLY_FLAG, 1);
  return ret && ret != MASTER_NOT_LOADED;
}

// Walks the arguments again for "-f" flags; any option that nothing else
// claimed is an error.  Returns false when the master shuts the driver down.
bool run_flags(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (arg[0] != '-' || starts_with(arg, "-d")) continue;
    if (std::strcmp(arg, "--tracing") == 0) {
      i++;
      continue;
    }
    if (!starts_with(arg, "-f")) {
      debug_message("Unknown flag: %s\n", arg);
      std::exit(EXIT_STARTUP_FAILURE);
    }
    const char *text = arg + 2;
    debug_message("Calling master::flag(\"%s\")...\n", text);
    bool answered;
    {
      ScopedTracer scope("Driver Flag: calling master::flag", EventCategory::DEFAULT,
                         [text] { return nlohmann::json::array({text}); });
      answered = call_master_flag(text);
    }
    if (!answered) {
      debug_message("Shutdown by master object.\n");
      return false;
    }
  }
  return true;
}

bool open_listening_ports() {
  raise_open_file_limit();
  return init_user_conn();
}

void on_shutdown_signal(evutil_socket_t, short, void *) { handle_shutdown_signal(); }

// The handler only wakes the loop through a pipe; the loop does the rest.
// Without the pipe the signals keep their default action and end the process.
void install_signal_handlers() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  event *wake = event_new(g_event_base, fds[0], EV_READ | EV_PERSIST, on_shutdown_signal, nullptr);
  if (!wake || event_add(wake, nullptr) != 0) {
    if (wake) event_free(wake);
    close(fds[0]);
    close(fds[1]);
    return;
  }
  shutdown_signal_fd = fds[0];
  shutdown_signal_write_fd = fds[1];
  std::signal(SIGTERM, attempt_shutdown);
  std::signal(SIGINT, attempt_shutdown);
}

// Ends the trace scope of the start-up and writes the trace when
// driver_main returns.
struct StartupTrace {
  std::optional<ScopedTracer> scope;
  ~StartupTrace() {
    scope.reset();
    Tracer::collect();
  }
};

}  // namespace

void print_sep() { debug_message("%s\n", std::string(72, '=').c_str()); }

void attempt_shutdown(int sig) {
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  // Before the wake-up: work that the loop runs in this turn, after the
  // piece now running, sees the stop and does not begin.
  g_stop_asked.store(true, std::memory_order_relaxed);
  if (shutdown_signal_write_fd != -1) {
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t written = write(shutdown_signal_write_fd, &byte, 1);
    (void)written;
  }
}

void handle_shutdown_signal() {
  unsigned char byte = 0;
  ssize_t got = read(shutdown_signal_fd, &byte, 1);
  const char *message = "Unkonwn signal!";
  if (got == 1 && byte == SIGINT) message = "SIGINT: Process interrupted";
  if (got == 1 && byte == SIGTERM) message = "SIGTERM: Process terminated";
  // A planned stop, not a crash: one line where a supervisor looks, then the
  // master's "crash" (mudlibs save their players there) and the same ordered
  // end as the shutdown efun, which flushes the players' pending output.
  debug_message("%s\n", message);
  std::fprintf(stderr, "%s\n", message);
  if (CONFIG_INT(CFG_TRAP_CRASHES)) {
    debug_message(call_master_crash(message) ? "crash() in master called.\n"
                                             : "master has no crash().\n");
  }
  shutdownYarnd(0);
}

int runtime_startup(const char *config_file, const RuntimeStartupOptions &options) {
  read_config(config_file);
  reset_debug_message_fp();
  if (!enter_mudlib_directory()) return EXIT_STARTUP_FAILURE;
  if (!init_event_library()) return EXIT_STARTUP_FAILURE;
  take_boot_time();
  init_strings();
  init_instrs();
  init_compiler_tables();
  init_include_list();
  init_predefines_and_stacks();
  init_living_hash();
  if (options.extra_predefine) add_predefine(options.extra_predefine, -1, "1");

  if (options.list_tables) {
    print_rc_table();
    print_predefines();
  }

  if (!load_master_and_simul_efuns()) return EXIT_STARTUP_FAILURE;
  restore_usage_statistics();
  run_preloads();
  return 0;
}

int driver_main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--generate-config") == 0) {
      print_config_template();
      return 0;
    }
  }

  start_allocator_thread();
  setlocale(LC_ALL, "");
  // Float text must not depend on the caller's locale.
  setlocale(LC_NUMERIC, "C");
  tzset();

  print_banner(argc, argv);
  install_crash_handler();

  const char *trace_file = find_trace_file(argc, argv);
  if (trace_file && *trace_file) {
    debug_message("Saving tracing log to: %s\n", trace_file);
    Tracer::start(trace_file);
  }
  Tracer::setThreadName("Zorvane Main");
  StartupTrace startup_trace;
  if (Tracer::enabled()) startup_trace.scope.emplace("int driver_main(int, char**)");

  enable_debug_categories(argc, argv);

  const char *config_file = find_config_file(argc, argv);
  if (!config_file || !*config_file) {
    debug_message("Usage: %s config_file\n", argv[0]);
    std::exit(EXIT_STARTUP_FAILURE);
  }
  // Sockets report a closed peer as an error, never by killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (int status = runtime_startup(config_file)) std::exit(status);
  if (!run_flags(argc, argv)) return 0;

  if (!open_listening_ports()) std::exit(EXIT_PORTS_FAILURE);
  debug_message("Initializations complete.\n\n");
  install_signal_handlers();
  warn_if_no_room_for_players();

  // ---- Main loop: entered here; it never returns. ----
  backend(g_event_base);
}
