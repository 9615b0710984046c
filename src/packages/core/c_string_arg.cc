#include "packages/core/c_string_arg.h"

#include <cstring>

#include "packages/core/string_value.h"
#include "vm/internal/base/array.h"
#include "vm/internal/master.h"
#include "vm/internal/simulate.h"

namespace {

// True when string value v holds no NUL byte: a C string carries all of it.
bool is_c_string(const svalue_t *v) { return !std::memchr(v->u.string, '\0', svalue_strlen(v)); }

}  // namespace

const char *c_string_arg(const svalue_t *v, int arg, const char *efun) {
  if (!is_c_string(v)) error("Bad argument %d to %s(): the string holds a NUL byte.\n", arg, efun);
  return v->u.string;
}

void c_string_items(const array_t *a, int arg, const char *efun) {
  for (int i = 0; i < a->size; i++)
    if (a->item[i].type == T_STRING) c_string_arg(&a->item[i], arg, efun);
}

const char *c_string_answer(const svalue_t *ret) {
  if (!ret || ret == MASTER_NOT_LOADED || ret->type != T_STRING || !is_c_string(ret)) return nullptr;
  return ret->u.string;
}
