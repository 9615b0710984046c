// String efuns: case changes, splitting and joining, substring replacement, search by
// grapheme cluster, byte-wise comparison, display width and CRC-32.
#include <zlib.h>

#include <cstring>

#include "base/internal/EGCIterator.h"
#include "base/internal/rc.h"
#include "base/internal/strutils.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/explode.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"

namespace {

// Overwrites the slot without releasing what it held, so a caller frees an old string first, as
// f_strwidth does.
inline void put_number(svalue_t *slot, LPC_INT n) {
  slot->type = T_NUMBER;
  slot->subtype = 0;
  slot->u.number = n;
}

// Cluster index of byte offset `off` in the iterator's text: the number of
// cluster boundaries passed to reach it; -1 when it is not a boundary.
int cluster_index_of(EGCIterator &it, int off) {
  // first() rewinds the iterator, so one already moved by a search can be passed in. With
  // boundaries at 0, 3 and 4, off 3 gives 1, while off 2 stops at 3 and gives -1.
  int idx = 0;
  int b = it.first();
  while (b != EGCIterator::DONE && b < off) {
    b = it.next();
    idx++;
  }
  return b == off ? idx : -1;
}

// Byte offset of the one-byte needle c in s (first or last), or -1.
int find_byte(const char *s, size_t len, char c, bool reverse) {
  const void *hit = reverse ? memrchr(s, c, len) : memchr(s, c, len);
  return hit ? static_cast<int>(static_cast<const char *>(hit) - s) : -1;
}

// Next non-overlapping occurrence of pat in s[from, len), or null.
inline const char *find_pattern(const char *s, size_t from, size_t len, const char *pat,
                                size_t plen) {
  // Ends the scan when fewer than plen bytes remain, and keeps len - from from wrapping below
  // zero.
  if (from + plen > len) return nullptr;
  if (plen == 1) return static_cast<const char *>(memchr(s + from, pat[0], len - from));
  return static_cast<const char *>(memmem(s + from, len - from, pat, plen));
}

// Implode with a function pointer: folds the array's elements through it.
// The accumulator lives on the value stack so that an error releases it.
void implode_fold(svalue_t *base) {
  array_t *arr = base[0].u.arr;
  funptr_t *fp = base[1].u.fp;
  int first;
  // The accumulator is base[2] in each case: a third argument already lies there, otherwise the 0
  // or the first element is pushed there. Without a start value, summing ({ 1, 2, 3 }) begins with
  // 1 and calls the function twice, giving 3 and then 6; a one-element array yields its element
  // without a call.
  if (st_num_arg == 3) {
    first = 0;
  } else if (arr->size == 0) {
    push_number(0);
    first = 0;
  } else {
    push_svalue(&arr->item[0]);
    first = 1;
  }
  svalue_t *acc = base + 2;
  for (int i = first; i < arr->size; i++) {
    push_svalue(acc);
    push_svalue(&arr->item[i]);
    svalue_t *ret = call_function_pointer(fp, 2);
    assign_svalue(acc, ret);
  }
  // Moves the result out together with its reference: sp drops below the accumulator slot without
  // releasing it, the array and function are popped, and the result takes the slot the array had.
  svalue_t result = *acc;
  sp = base + 1;
  pop_2_elems();
  *++sp = result;
}

}  // namespace

void f_capitalize() {
  unsigned char c = static_cast<unsigned char>(sp->u.string[0]);
  if (c >= 'a' && c <= 'z') {
    // The block may be shared with other values, so it is made private before the write.
    unlink_string_svalue(sp);
    sp->u.string[0] = static_cast<char>(c - 'a' + 'A');
  }
}

void f_lower_case() {
  size_t len = svalue_strlen(sp);
  // Looks for the first capital so that a text without one is returned as it is, with no copy.
  // Bytes of multi-byte UTF-8 characters lie outside 'A' to 'Z' and pass unchanged.
  size_t i = 0;
  while (i < len && !(sp->u.string[i] >= 'A' && sp->u.string[i] <= 'Z')) i++;
  if (i == len) return;
  unlink_string_svalue(sp);
  char *s = sp->u.string;
  for (; i < len; i++)
    if (s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] - 'A' + 'a');
}

void f_strcmp() {
  int r = compare_string_values(sp - 1, sp);
  pop_2_elems();
  push_number(r);
}

void f_strwidth() {
  size_t w = u8_width(sp->u.string, svalue_strlen(sp));
  free_string_svalue(sp);
  put_number(sp, static_cast<LPC_INT>(w));
}

void f_crc32() {
  const unsigned char *p;
  size_t len;
  if (sp->type == T_BUFFER) {
    p = sp->u.buf->item;
    len = sp->u.buf->size;
  } else {
    p = reinterpret_cast<const unsigned char *>(sp->u.string);
    len = svalue_strlen(sp);
  }
  // zlib inverts the register at both ends; this checksum is the register
  // as it stands, without the final inversion.
  uLong c = ::crc32(0L, p, static_cast<uInt>(len));
  // uLong may have 64 bits, so the mask drops the upper ones that the inversion sets. Empty input
  // has a zlib CRC of 0 and yields 4294967295.
  LPC_INT r = static_cast<LPC_INT>(~c & 0xFFFFFFFFu);
  pop_stack();
  push_number(r);
}

void f_implode() {
  svalue_t *base = sp - st_num_arg + 1;
  array_t *arr = base[0].u.arr;
  // Writes 0 over destructed objects in the array itself before either form reads it, so other
  // holders of the array see the 0 too.
  for (int i = 0; i < arr->size; i++) {
    svalue_t *e = &arr->item[i];
    if (e->type == T_OBJECT && (e->u.ob->flags & O_DESTRUCTED)) assign_svalue(e, &const0u);
  }
  if (base[1].type == T_FUNCTION) {
    implode_fold(base);
    return;
  }
  if (st_num_arg == 3)
    error("Third argument to implode() is illegal with implode(array, string)\n");
  char *joined = implode_string(arr, base[1].u.string, static_cast<int>(svalue_strlen(&base[1])));
  pop_2_elems();
  sp++;
  put_malloced_string(sp, joined);
}

void f_replace_string() {
  if (st_num_arg > 5) error("Too many args to replace_string.\n");
  svalue_t *base = sp - st_num_arg + 1;
  LPC_INT max_len = CONFIG_INT(CFG_MAX_STRING_LENGTH);
  // Occurrences count from 1. One extra argument sets last, two set first and last, and a last of
  // 0 means no limit, since a text of max_len bytes cannot hold more than max_len occurrences.
  LPC_INT first = 1, last = max_len;
  if (st_num_arg >= 4) {
    if (base[3].type != T_NUMBER) bad_argument(&base[3], T_NUMBER, 4, EFUN_replace_string);
    if (st_num_arg == 4) {
      last = base[3].u.number;
    } else {
      if (base[4].type != T_NUMBER) bad_argument(&base[4], T_NUMBER, 5, EFUN_replace_string);
      first = base[3].u.number;
      last = base[4].u.number;
    }
    if (last == 0) last = max_len;
  }
  pop_n_elems(st_num_arg - 3);

  const char *s = base[0].u.string;
  size_t len = svalue_strlen(&base[0]);
  const char *pat = base[1].u.string;
  size_t plen = svalue_strlen(&base[1]);
  const char *rep = base[2].u.string;
  size_t rlen = svalue_strlen(&base[2]);
  // Popping the pattern and the replacement leaves the original text as the result.
  if (plen == 0 || last < first) {
    pop_2_elems();
    return;
  }

  // First pass: the length of the result.
  size_t out_len = len;
  size_t at = 0;
  LPC_INT n = 0;
  while (const char *hit = find_pattern(s, at, len, pat, plen)) {
    n++;
    if (n > last) break;
    // The length still includes this match, so the subtraction cannot go below zero. Replacing X
    // by two dashes in aXbXc takes it from 5 to 6 to 7; with first and last both 2 it ends at 6.
    if (n >= first) out_len = out_len - plen + rlen;
    // Resumes behind the match, so matches do not overlap: aa occurs once in aaa.
    at = static_cast<size_t>(hit - s) + plen;
  }
  // A result over the limit becomes 0 instead of a shortened text; no block has been allocated
  // yet.
  if (out_len > static_cast<size_t>(max_len)) {
    pop_3_elems();
    *++sp = const0u;
    return;
  }

  // Second pass: copy pieces and replacements.
  char *out = new_string(static_cast<uint32_t>(out_len));
  char *w = out;
  // Repeats the walk of the first pass. The bytes written must add up to out_len, so a change to
  // the conditions of one loop has to be made in the other.
  at = 0;
  n = 0;
  while (const char *hit = find_pattern(s, at, len, pat, plen)) {
    n++;
    if (n > last) break;
    size_t upto = static_cast<size_t>(hit - s) + plen;
    if (n >= first) {
      memcpy(w, s + at, static_cast<size_t>(hit - s) - at);
      w += (hit - s) - at;
      memcpy(w, rep, rlen);
      w += rlen;
    } else {
      memcpy(w, s + at, upto - at);
      w += upto - at;
    }
    at = upto;
  }
  memcpy(w, s + at, len - at);
  w += len - at;
  *w = '\0';
  // s, pat and rep point into the three arguments, which therefore stay on the stack until the
  // last copy is done.
  pop_3_elems();
  sp++;
  put_malloced_string(sp, out);
}

void f_strsrch() {
  bool reverse = sp->u.number != 0;
  svalue_t *hay = sp - 2, *needle = sp - 1;
  const char *s = hay->u.string;
  size_t len = svalue_strlen(hay);
  int result;

  if (len == 0) {
    bool empty_needle =
        needle->type == T_STRING ? svalue_strlen(needle) == 0 : needle->u.number == 0;
    result = empty_needle ? 0 : -1;
  } else {
    char buf[4];
    const char *pat;
    size_t plen;
    if (needle->type == T_NUMBER) {
      LPC_INT cp = needle->u.number;
      // Surrogates and values above 0x10FFFF have no UTF-8 form.
      if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        error("Invalid codepoint to search.");
      plen = static_cast<size_t>(u8_encode_codepoint(static_cast<uint32_t>(cp), buf));
      pat = buf;
    } else {
      pat = needle->u.string;
      plen = svalue_strlen(needle);
    }
    EGCIterator it(s, static_cast<int>(len));
    int off;
    // An ASCII byte does not occur inside a multi-byte UTF-8 character, so a plain byte search
    // cannot hit the middle of one.
    if (plen == 1 && static_cast<unsigned char>(pat[0]) < 0x80)
      off = find_byte(s, len, pat[0], reverse);
    else
      off = u8_egc_find_as_offset(it, pat, plen, reverse);
    // The result counts clusters, not bytes: in e, U+0301, x the x lies at byte 3 but has index 1.
    result = off < 0 ? -1 : (it.ok() ? cluster_index_of(it, off) : -1);
  }
  pop_3_elems();
  push_number(result);
}

namespace {

// Replaces the two arguments (text, delimiter) by the pieces of the text.
void explode_args(bool reversible) {
  svalue_t *str = sp - 1;
  array_t *pieces = explode_string(str->u.string, static_cast<int>(svalue_strlen(str)),
                                   sp->u.string, static_cast<int>(svalue_strlen(sp)), reversible);
  pop_2_elems();
  push_refed_array(pieces);
}

}  // namespace

void f_explode() { explode_args(CONFIG_INT(CFG_REVERSIBLE_EXPLODE_STRING) != 0); }
void f_explode_reversible() { explode_args(true); }
