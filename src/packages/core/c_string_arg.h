// LPC strings are counted and may hold NUL bytes, but the system and native
// libraries read a name only up to the first one.  A gate (the master, an
// allow-list) that saw the whole text while the system used a shorter one
// would pass the name under a false identity, so names handed on as C
// strings are refused before any gate is asked.
#pragma once

#include "base/internal/stralloc.h"
#include "vm/internal/base/svalue.h"
#include "vm/internal/master.h"

// Whether string value v holds no NUL byte: a C string carries all of it.
// A shared string keeps the answer in its block, so asking again is a load.
bool is_c_string_read(const svalue_t *v);
inline bool is_c_string(const svalue_t *v) {
  if (v->subtype == STRING_SHARED) return !shared_string_holds_nul(v->u.string);
  return is_c_string_read(v);
}

// The text of string value v, argument arg of efun, for use as a C string;
// one holding a NUL byte raises
// "Bad argument %d to %s(): the string holds a NUL byte.\n".
const char *c_string_arg(const svalue_t *v, int arg, const char *efun);

struct array_t;

// The same test for every string element of array a, argument arg of efun,
// in order; elements of other types are left to the efun.
void c_string_items(const array_t *a, int arg, const char *efun);

// The name an apply answered (a uid, privileges, a domain, an author or a
// path), as a C string: null unless ret is a string value without a NUL
// byte.  Takes the null and "no master" answers of the master applies.  An
// answer holding a NUL is no name at all, never the text before the NUL.
// Inline: the master answers several names for every new object.
inline const char *c_string_answer(const svalue_t *ret) {
  if (!ret || ret == MASTER_NOT_LOADED || ret->type != T_STRING || !is_c_string(ret)) return nullptr;
  return ret->u.string;
}
