// Start-up of `driver`: the command line, the fixed order of the start-up
// stages, and the handling of SIGINT and SIGTERM.
#pragma once

// The whole start-up, then the main loop.  Returns only when "--generate-config"
// is given or a "-f" flag shuts the driver down; every failure exits.
int driver_main(int argc, char **argv);

// Handler of SIGINT and SIGTERM.  Async-signal-safe: it resets both signals to
// their default action, so a second one ends the process at once, and wakes
// the main loop, which then ends the process through handle_shutdown_signal().
void attempt_shutdown(int sig);

// Read end of the pipe through which attempt_shutdown wakes the main loop;
// -1 until the handlers are installed.
extern int shutdown_signal_fd;

// Runs on the main loop after a SIGINT or SIGTERM: prints the native stack
// trace and ends the process through fatal().
[[noreturn]] void handle_shutdown_signal();

// Writes a separator line of 72 "=" through debug_message.
void print_sep();
