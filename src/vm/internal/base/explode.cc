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

// The delimiter of one explode.
struct delimiter {
  const char *text;
  int len;
  // A forward search takes it wherever its bytes lie, inside a cluster too
  // (u8_needle_is_bytewise); otherwise only on cluster boundaries.
  bool bytewise;
};

// Offset of the first occurrence of del in the len bytes at s that a forward
// search takes, or -1.
int find(EGCIterator &it, const char *s, int len, const delimiter &del) {
  if (!it.reset(s, len)) return -1;
  return u8_egc_find_as_offset(it, del.text, static_cast<size_t>(del.len), false);
}

// Whether the len bytes at s start with del as a forward search takes it:
// the search answers 0 exactly when the first candidate is taken.
bool starts_with(EGCIterator &it, const char *s, int len, const delimiter &del) {
  if (len < del.len || memcmp(s, del.text, del.len) != 0) return false;
  if (del.bytewise) return true;
  return it.reset(s, len) && it.is_boundary(del.len);
}

// Whether the len bytes at s end with del, not at offset 0, as a reverse
// search takes it (on cluster boundaries, whatever the delimiter): the
// search answers the last candidate exactly when that one is taken.
bool ends_with(EGCIterator &it, const char *s, int len, const delimiter &del) {
  int at = len - del.len;
  if (at <= 0 || memcmp(s + at, del.text, del.len) != 0) return false;
  return it.reset(s, len) && it.is_boundary(at) && it.is_boundary(len);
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
  const delimiter d{del, dellen, u8_needle_is_bytewise(del, static_cast<size_t>(dellen))};

  // Each step below costs the delimiter's length at most, once per
  // delimiter removed or piece cut: linear in the text.
  int leading = 0;
  while (left > 0 && starts_with(it, p, left, d)) {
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
  while (ends_with(it, p, left, d)) {
    left -= dellen;
    trailing++;
  }
  if (!reversible && trailing > 0) trailing--;

  pieces.assign(leading, {nullptr, 0});
  while (left > 0) {
    int at = find(it, p, left, d);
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
