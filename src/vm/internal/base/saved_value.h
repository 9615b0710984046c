// Saved-value text: the compact one-line text of a value kept in save files,
// carried by save_variable/restore_variable and by value frames on the wire.
// Objects and function pointers are written as nothing and read back as 0.
#pragma once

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

// Nesting depth while a value is measured; callers set it to 0 before
// measuring each top-level value.
extern int save_svalue_depth;

// Length of the value's text plus one for the NUL.  Raises "Mappings and/or
// arrays nested too deep (100) ..." beyond 100 levels.
int svalue_save_size(svalue_t *v);
// Writes the value's text and a NUL at *buf and leaves *buf on the NUL; the
// empty text writes nothing.  Measure first: only that checks the depth.
void save_svalue(svalue_t *v, char **buf);
// Reads text (rewritten in place) into v; 0 on success, else one error bit
// with v untouched.  Raises only for the size limits of arrays, classes and
// mappings, having released everything built.
int restore_svalue(char *text, svalue_t *v);
