// Start-up of `driver`: the command line, the fixed order of the start-up
// stages, and the handling of SIGINT and SIGTERM.  The stages that bring up
// the LPC runtime are shared with `tarnwick` through runtime_startup().
#pragma once

// What differs between the programs that start the runtime.
struct RuntimeStartupOptions {
  bool list_tables = true;                // print the configuration and predefine listings
  const char *extra_predefine = nullptr;  // a macro defined as "1" after the built-in ones
};

// The runtime's start-up stages in their fixed order: configuration file,
// debug log, mudlib directory, event and DNS bases, boot time, string,
// instruction and identifier tables, include directories, predefined macros
// and stacks, living-name hash, (listings), simulated-efun and master objects,
// usage statistics, epilog and preloads.  Returns 0, or the exit status
// after the failure's message was written (configuration errors exit inside
// read_config).  Runs once per process.
int runtime_startup(const char *config_file, const RuntimeStartupOptions &options = {});

// The whole start-up, then the main loop.  Returns only when "--generate-config"
// is given or a "-f" flag shuts the driver down; every failure exits.
int driver_main(int argc, char **argv);

// Handler of SIGINT and SIGTERM.  Async-signal-safe: it resets both signals to
// their default action, so a second one ends the process at once, sets
// g_stop_asked, so that no further due work begins, and wakes the main loop,
// which then ends the process through handle_shutdown_signal().
void attempt_shutdown(int sig);

// Read end of the pipe through which attempt_shutdown wakes the main loop;
// -1 until the handlers are installed.
extern int shutdown_signal_fd;

// Runs on the main loop after a SIGINT or SIGTERM: logs the signal, calls the
// master's "crash" when "trap crashes" is on, then stops the world in order
// (shutdownYarnd) with exit status 0.
[[noreturn]] void handle_shutdown_signal();

// Writes a separator line of 72 "=" through debug_message.
void print_sep();
