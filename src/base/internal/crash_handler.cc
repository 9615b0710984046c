/*
 * Wraps the backward library: a function-local static sets up crash handling, while a trace on
 * demand is collected and printed within the call.
 */
#include "base/internal/crash_handler.h"

#include <cstdio>

#include <backward.hpp>

void install_crash_handler() {
  // Lives for the whole process: it owns the alternate signal stack.
  static backward::SignalHandling handler;
  (void)handler;
}

void print_native_stacktrace() {
  backward::StackTrace trace;
  trace.load_here(64);
  backward::Printer printer;
  printer.address = true;
  printer.object = true;
  printer.print(trace, stderr);
}

// The preprocessor keeps one return, testing for libdw first, so the answer is fixed at build
// time.
const char *native_stacktrace_support() {
#if BACKWARD_HAS_DW == 1
  return "libdw";
#elif BACKWARD_HAS_BFD == 1
  return "libbfd";
#elif BACKWARD_HAS_DWARF == 1
  return "libdwarf";
#else
  return "none (libdw or libbfd not found, you will only get very limited crash stacktrace)";
#endif
}
