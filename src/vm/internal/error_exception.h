// The exception by which error() unwinds native code.  Only error contexts
// (and the test support helpers) catch it.
#pragma once

#include <string>

struct lpc_error_t {
  std::string message;  // the formatted error text
};
