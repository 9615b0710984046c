// Text from outside the runtime (files, directories, databases, the
// environment) made into LPC strings: valid UTF-8, cut on whole characters.
#include "packages/core/string_value.h"

#include <utf8.h>

#include <iterator>

#include "base/internal/strutils.h"

namespace {

// Invalid sequences become U+FFFD first: the repair may lengthen the text
// (U+FFFD takes three bytes where an invalid one took one), so the bound
// applies to the repaired text, and a sequence cut short before the bound
// keeps its U+FFFD.
std::string repaired(const char *p, size_t n) {
  std::string fixed;
  fixed.reserve(n + 16);
  utf8::replace_invalid(p, p + n, std::back_inserter(fixed));
  fixed.resize(string_length_kept(fixed.data(), fixed.size()));
  return fixed;
}

}  // namespace

std::string outside_text(const char *p, size_t n) {
  if (u8_validate(p, n)) return std::string(p, string_length_kept(p, n));
  return repaired(p, n);
}

char *outside_string(const char *p, size_t n) {
  if (u8_validate(p, n)) return new_counted_string(p, string_length_kept(p, n));
  std::string fixed = repaired(p, n);
  return new_counted_string(fixed.data(), fixed.size());
}

char *lpc_text(const char *p, size_t n) {
  const void *nul = memchr(p, '\0', n);
  if (nul) n = static_cast<const char *>(nul) - p;
  return outside_string(p, n);
}
