// Native stack traces: on crashes (installed once at start-up) and on demand.
#pragma once

// Installs the handlers that print a native stack trace when the process
// crashes (bad memory access, abort, illegal instruction and the like).
// Only the first call does anything.
void install_crash_handler();

// Prints the calling thread's native stack trace, at most 64 frames with
// addresses and module names, to standard error.
void print_native_stacktrace();

// Names the stack-trace support built in, for the start-up banner.
const char *native_stacktrace_support();
