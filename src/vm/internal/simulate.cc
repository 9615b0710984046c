// Interim error core: error() throws an lpc_error_t carrying the formatted
// message; the interpreter core replaces this with error contexts.
#include "vm/internal/simulate.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vm/internal/error_exception.h"

void error(const char *fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  throw lpc_error_t{std::string(buf)};
}

void fatal(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  std::abort();
}
