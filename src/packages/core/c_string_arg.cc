#include "packages/core/c_string_arg.h"

#include <cstring>

#include "packages/core/string_value.h"
#include "vm/internal/simulate.h"

const char *c_string_arg(const svalue_t *v, int arg, const char *efun) {
  if (std::memchr(v->u.string, '\0', svalue_strlen(v)))
    error("Bad argument %d to %s(): the string holds a NUL byte.\n", arg, efun);
  return v->u.string;
}
