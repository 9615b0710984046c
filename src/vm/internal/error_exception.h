// The exception by which error() unwinds native code to the innermost error
// context.  It carries no message: error_handler has reported the error and,
// for a catch, stored it in catch_value.  Only error contexts catch it.
#pragma once

struct lpc_error_t {
  const char *text;  // "error handler" (a catch takes it) or "error handler error"
};
