// LPC strings are counted and may hold NUL bytes, but the system and native
// libraries read a name only up to the first one.  A gate (the master, an
// allow-list) that saw the whole text while the system used a shorter one
// would pass the name under a false identity, so names handed on as C
// strings are refused before any gate is asked.
#pragma once

struct svalue_t;

// The text of string value v, argument arg of efun, for use as a C string;
// one holding a NUL byte raises
// "Bad argument %d to %s(): the string holds a NUL byte.\n".
const char *c_string_arg(const svalue_t *v, int arg, const char *efun);

struct array_t;

// The same test for every string element of array a, argument arg of efun,
// in order; elements of other types are left to the efun.
void c_string_items(const array_t *a, int arg, const char *efun);

// The name an apply answered (a uid, privileges, a domain or an author), as
// a C string: null unless ret is a string value without a NUL byte.  Takes
// the null and "no master" answers of the master applies.  An answer holding
// a NUL is no name at all, never the text before the NUL.
const char *c_string_answer(const svalue_t *ret);
