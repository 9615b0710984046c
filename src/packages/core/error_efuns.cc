// error and throw: raising an LPC error with a given text, and handing a
// value to the innermost catch.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/internal/strutils.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/simulate.h"

namespace {

// Longest error text kept, in bytes, between the '*' and the newline.
constexpr size_t MAX_ERROR_TEXT = 65532;

// True when the innermost error context belongs to a catch.
bool catch_is_innermost() {
  if (!current_error_context) return false;
  control_stack_t *above = current_error_context->save_csp + 1;
  return csp >= above && (above->framekind & FRAME_MASK) == FRAME_CATCH;
}

}  // namespace

void f_error() {
  size_t len = svalue_strlen(sp);
  const char *text = sp->u.string;
  if (len && text[len - 1] == '\n') len--;
  // The text is never a format: a '%' in it stays as it is.  The handler
  // reads the message as a C string, so a NUL byte is written as \x00 and
  // the rest of the text stays.  The string lives until the unwinding has
  // passed this frame; error_handler copies what it keeps.
  std::string err;
  err.reserve(std::min(len, MAX_ERROR_TEXT) + 3);
  err += '*';
  for (size_t i = 0; i < len;) {
    const char *nul = static_cast<const char *>(memchr(text + i, '\0', len - i));
    size_t run = static_cast<size_t>((nul ? nul : text + len) - (text + i));
    size_t room = MAX_ERROR_TEXT - (err.size() - 1);
    if (run > room) {
      // Cut at a character boundary.
      run = static_cast<size_t>(
          u8_truncate(reinterpret_cast<const unsigned char *>(text + i), static_cast<int>(room)));
      err.append(text + i, run);
      break;
    }
    err.append(text + i, run);
    i += run;
    if (!nul || room - run < 4) break;
    err += "\\x00";
    i++;
  }
  err += '\n';
  error_handler(err.data());
}

void f_throw() {
  int_free_svalue(&catch_value);
  catch_value = *sp--;
  if (!catch_is_innermost()) error("Throw with no catch.\n");
  throw lpc_error_t{"error handler"};
}
