// Small helpers for efuns that read and produce string values.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "base/internal/stralloc.h"
#include "vm/internal/base/svalue.h"

// Length in bytes of a string value: the counted size when the block knows
// it, else the length up to the NUL (constant strings, unsized blocks).
inline size_t svalue_strlen(const svalue_t *v) {
  if (v->subtype & STRING_COUNTED) {
    uint32_t n = COUNTED_STRLEN(v->u.string);
    if (n != MSTR_SIZE_UNKNOWN) return n;
  }
  return strlen(v->u.string);
}

// Whether two string values hold the same bytes, NULs included.  Two
// references to one string are equal without reading it.
inline bool string_values_equal(const svalue_t *a, const svalue_t *b) {
  if (a->u.string == b->u.string) return true;
  size_t n = svalue_strlen(a);
  return n == svalue_strlen(b) && memcmp(a->u.string, b->u.string, n) == 0;
}

// Order of two string values, -1, 0 or 1: unsigned bytes over the whole
// text, NULs included, and a text before any longer one it begins.  Texts
// without a NUL come in the order strcmp gives them.
inline int compare_string_values(const svalue_t *a, const svalue_t *b) {
  if (a->u.string == b->u.string) return 0;
  size_t la = svalue_strlen(a), lb = svalue_strlen(b);
  int c = memcmp(a->u.string, b->u.string, la < lb ? la : lb);
  if (c != 0) return c < 0 ? -1 : 1;
  return (la > lb) - (la < lb);
}

// Stores a new malloc'd counted string (its reference passes to the slot)
// into a slot that holds nothing to release.
inline void put_malloced_string(svalue_t *slot, char *s) {
  slot->type = T_STRING;
  slot->subtype = STRING_MALLOC;
  slot->u.string = s;
}

// A new malloc'd counted string holding the len bytes at p.
inline char *new_counted_string(const char *p, size_t len) {
  char *s = new_string(static_cast<uint32_t>(len));
  if (len) memcpy(s, p, len);
  s[len] = '\0';
  return s;
}

// The n bytes at p as LPC text, NULs kept: invalid UTF-8 replaced by
// U+FFFD, then cut to the whole characters within "maximum string length".
// For names and texts the server takes from the system or a database.
std::string outside_text(const char *p, size_t n);
// The same as a new malloc'd counted string.
char *outside_string(const char *p, size_t n);
// The same for the bytes up to the first NUL: received or read bytes as LPC
// text.
char *lpc_text(const char *p, size_t n);

// Stores the shared empty string (one reference) into an empty slot.
inline void put_empty_string(svalue_t *slot) {
  slot->type = T_STRING;
  slot->subtype = STRING_SHARED;
  slot->u.string = make_shared_string("");
}
