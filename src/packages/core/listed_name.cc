// Names read from a directory as LPC text that no file efun mistakes for
// another file's name.
#include "packages/core/listed_name.h"

#include <unicode/utf8.h>

#include "base/internal/stralloc.h"
#include "base/internal/strutils.h"

std::string listed_name(const char *p, size_t n) {
  if (u8_validate(p, n) && string_length_kept(p, n) == n) return std::string(p, n);
  static const char hex[] = "0123456789ABCDEF";
  std::string repaired, mark = "#x";
  repaired.reserve(n + 16);
  const auto *s = reinterpret_cast<const uint8_t *>(p);
  // Names on disk are at most a few hundred bytes: int offsets hold them.
  int len = static_cast<int>(n);
  for (int i = 0; i < len;) {
    int start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c >= 0) {
      repaired.append(p + start, static_cast<size_t>(i - start));
      continue;
    }
    // One U+FFFD per maximal ill-formed part.
    repaired += "\xEF\xBF\xBD";
    for (int k = start; k < i; k++) {
      mark += hex[s[k] >> 4];
      mark += hex[s[k] & 15];
    }
  }
  // A name cut at the bound is marked too (with no bytes when it is UTF-8):
  // its first part may be another file's whole name.  The mark stays whole
  // while the bound leaves room for it; below that the ASCII mark is cut
  // like any text.
  size_t cap = max_string_length();
  size_t room = cap > mark.size() ? cap - mark.size() : 0;
  if (repaired.size() > room)
    repaired.resize(static_cast<size_t>(u8_truncate(reinterpret_cast<const unsigned char *>(repaired.data()),
                                                    static_cast<int>(room))));
  repaired += mark;
  repaired.resize(string_length_kept(repaired.data(), repaired.size()));
  return repaired;
}
