#include "test_support.h"

#include "vm/internal/error_exception.h"

std::string catch_lpc_error(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const lpc_error_t &e) {
    return e.message;
  }
  return "";
}
