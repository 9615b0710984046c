#include "packages/core/c_string_arg.h"

#include <cstring>

#include "packages/core/string_value.h"
#include "vm/internal/base/array.h"
#include "vm/internal/simulate.h"

// Other strings are read at every question: a malloc'd block is written
// after it is made, and a constant has no block.
bool is_c_string_read(const svalue_t *v) { return !std::memchr(v->u.string, '\0', svalue_strlen(v)); }

const char *c_string_arg(const svalue_t *v, int arg, const char *efun) {
  if (!is_c_string(v)) error("Bad argument %d to %s(): the string holds a NUL byte.\n", arg, efun);
  return v->u.string;
}

void c_string_items(const array_t *a, int arg, const char *efun) {
  for (int i = 0; i < a->size; i++)
    if (a->item[i].type == T_STRING) c_string_arg(&a->item[i], arg, efun);
}
