// Splitting a string at a delimiter on grapheme-cluster boundaries.
#include "vm/internal/base/explode.h"

#include <cstring>
#include <vector>

#include "base/internal/EGCIterator.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/strutils.h"
#include "vm/internal/base/array.h"

namespace {

struct piece {
  const char *start;  // null: an empty piece
  int len;
};

// The pieces as a new array of malloc'd strings, cut to "maximum array size".
array_t *make_result(const std::vector<piece> &pieces) {
  int limit = CONFIG_INT(CFG_MAX_ARRAY_SIZE);
  int n = static_cast<int>(pieces.size());
  if (n > limit) n = limit;
  if (n <= 0) return &the_null_array;
  array_t *arr = int_allocate_empty_array(static_cast<unsigned>(n));
  for (int i = 0; i < n; i++) {
    char *s = int_new_string(static_cast<uint32_t>(pieces[i].len));
    if (pieces[i].len) memcpy(s, pieces[i].start, pieces[i].len);
    s[pieces[i].len] = '\0';
    arr->item[i].type = T_STRING;
    arr->item[i].subtype = STRING_MALLOC;
    arr->item[i].u.string = s;
  }
  return arr;
}

// Offset of the first (or, reversed, the last) whole-cluster occurrence of
// del in the len bytes at s, or -1.
int find(EGCIterator &it, const char *s, int len, const char *del, int dellen, bool reverse) {
  if (!it.reset(s, len)) return -1;
  int at = u8_egc_find_as_offset(it, del, static_cast<size_t>(dellen), reverse);
  if (reverse) return at;
  // Short ASCII delimiters are found bytewise, inside clusters too (the "e"
  // of an "e" with a combining accent).  Such a match is cut out of a
  // cluster only where a neighbouring byte is non-ASCII, so pure ASCII text
  // never asks the break iterator.  CR LF stays splittable at either byte:
  // lines are cut at "\n" whatever ends them.
  auto u = [&](int i) { return static_cast<unsigned char>(s[i]); };
  while (at >= 0) {
    int end = at + dellen;
    bool ascii = static_cast<unsigned char>(del[0]) < 0x80;
    bool suspect = ascii && ((end < len && u(end) >= 0x80) || (at > 0 && u(at - 1) >= 0x80));
    if (!suspect || (it.is_boundary(at) && it.is_boundary(end))) return at;
    int next = -1;
    for (int from = at + 1; from + dellen <= len; from++) {
      if (memcmp(s + from, del, dellen) == 0) {
        next = from;
        break;
      }
    }
    at = next;
  }
  return -1;
}

}  // namespace

array_t *explode_string(const char *str, int slen, const char *del, int dellen, bool reversible) {
  if (slen <= 0) return &the_null_array;
  std::vector<piece> pieces;

  if (dellen <= 0) {
    EGCIterator it(str, slen);
    if (!it.ok()) return &the_null_array;
    int limit = CONFIG_INT(CFG_MAX_ARRAY_SIZE);
    int start = it.first();
    for (int end = it.next(); end != EGCIterator::DONE && static_cast<int>(pieces.size()) < limit;
         end = it.next()) {
      pieces.push_back({str + start, end - start});
      start = end;
    }
    return make_result(pieces);
  }

  EGCIterator it(str, slen);
  const char *p = str;
  int left = slen;

  int leading = 0;
  while (left > 0 && find(it, p, left, del, dellen, false) == 0) {
    p += dellen;
    left -= dellen;
    leading++;
  }
  if (left <= 0) {
    if (!reversible) return &the_null_array;
    pieces.assign(leading + 1, {nullptr, 0});
    return make_result(pieces);
  }
  if (!reversible && leading > 0) leading = CONFIG_INT(CFG_SANE_EXPLODE_STRING) ? leading - 1 : 0;

  int trailing = 0;
  for (;;) {
    int at = find(it, p, left, del, dellen, true);
    if (at <= 0 || at + dellen != left) break;
    left -= dellen;
    trailing++;
  }
  if (!reversible && trailing > 0) trailing--;

  pieces.assign(leading, {nullptr, 0});
  while (left > 0) {
    int at = find(it, p, left, del, dellen, false);
    if (at < 0) {
      pieces.push_back({p, left});
      break;
    }
    pieces.push_back({p, at});
    p += at + dellen;
    left -= at + dellen;
  }
  pieces.insert(pieces.end(), trailing, {nullptr, 0});
  return make_result(pieces);
}

array_t *explode_string(const char *str, int slen) { return explode_string(str, slen, " ", 1, false); }
