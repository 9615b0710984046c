// Saved-value text: the compact one-line text of a value kept in save files,
// carried by save_variable/restore_variable and by value frames on the wire.
// Objects and function pointers are written as nothing and read back as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct svalue_t;

// Error bits of restore_svalue (at most one is returned for one value).
enum : int {
  RESTORE_BAD_STRING = 1,
  RESTORE_BAD_ARRAY = 2,
  RESTORE_BAD_MAPPING = 4,
  RESTORE_BAD_NUMBER = 8,
  RESTORE_BAD_VALUE = 16,  // "(" not followed by "{", "[" or "/"
  RESTORE_BAD_CLASS = 32,
  RESTORE_BAD_UTF8 = 64,
};

// Appends the value's text to out: true, or false once out has grown past
// max_len (part of the text appended).  Raises "Mappings and/or arrays
// nested too deep (100) ..." beyond 100 levels, and the evaluation-limit
// error once the deadline has passed, with part of the text appended.
bool save_svalue(svalue_t *v, std::string &out, size_t max_len = SIZE_MAX);
// Reads text (rewritten in place) into v; 0 on success, else one error bit
// with v untouched.  Raises only for the size limits of arrays, classes and
// mappings, having released everything built.
int restore_svalue(char *text, svalue_t *v);
