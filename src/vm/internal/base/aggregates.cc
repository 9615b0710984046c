/*
 * Works on the value stack in place, with sp at the top value. Class creation and array spreading
 * change how many slots are in use, while the type check and template coercion end on the value
 * they examined. Spreading also adjusts the shared num_varargs, so the call that follows sees the
 * real argument count.
 */
#include "vm/internal/base/aggregates.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/internal/outbuf.h"
#include "base/internal/stralloc.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/class.h"
#include "vm/internal/base/debug.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/program.h"
#include "vm/internal/simulate.h"

void f_new_class(int c, bool empty) {
  if (c >= current_prog->num_classes) error("Invalid Program: class %d out of range.\n", c);
  int m = empty ? 0 : current_prog->classes[c].size;
  array_t *cl = allocate_class(current_prog->classes[c].size);
  if (m) {
    // Members arrive undefined; the values move in without new references.
    memcpy(cl->item, sp - m + 1, sizeof(svalue_t) * m);
    // With m = 3 and sp at slot 9, slots 7 to 9 are taken, sp drops to 6 and the instance lands in
    // slot 7.
    sp -= m;
  }
  check_stack(1);
  sp++;
  sp->type = T_CLASS;
  sp->subtype = 0;
  sp->u.arr = cl;
}

void f_expand_varargs(int depth) {
  svalue_t *where = sp - depth;
  if (where->type != T_ARRAY) error("Item being expanded with ... is not an array\n");
  array_t *arr = where->u.arr;
  int n = static_cast<int>(arr->size);
  if (n > 1) check_stack(n - 1);
  // The array already counted as one argument, so an empty one subtracts 1.
  num_varargs += n - 1;
  if (n == 0) {
    memmove(where, where + 1, sizeof(svalue_t) * depth);
    sp--;
    free_array(arr);
    return;
  }
  if (n == 1) {
    // The array keeps its slot until its element is counted.
    svalue_t first;
    assign_svalue_no_free(&first, &arr->item[0]);
    free_array(arr);
    *where = first;
    return;
  }
  // Opens the gap from the top down: with depth 1 and n = 3, the value at where + 1 moves to where
  // + 3.
  memmove(where + n, where + 1, sizeof(svalue_t) * depth);
  if (arr->ref == 1) {
    memcpy(where, arr->item, sizeof(svalue_t) * n);
    // The elements moved with their references, so only the block goes.
    free_empty_array(arr);
    sp += n - 1;
    return;
  }
  // Shared: every element is copied with a count of its own, any of which
  // may be refused.  The stack stays whole meanwhile: the array in its slot,
  // the others undefined until their copy is made.
  const svalue_t undefined = const0u;
  for (int i = 1; i < n; i++) where[i] = undefined;
  sp += n - 1;
  for (int i = 1; i < n; i++) assign_svalue_no_free(where + i, &arr->item[i]);
  svalue_t first;
  assign_svalue_no_free(&first, &arr->item[0]);
  free_array(arr);
  *where = first;
}

void f_type_check() {
  int t = static_cast<int>(sp->u.number);
  sp--;
  svalue_t *v = sp;
  if (v->type == t) return;
  // A number 0 passes for every type, as does an lvalue.
  if ((v->type == T_NUMBER && v->u.number == 0) || v->type == T_LVALUE) return;
  error("Trying to put %s in %s\n", type_name(v->type), type_name(t));
}

void f_template_coerce() {
  char *made;
  switch (sp->type) {
    case T_STRING:
      return;
    case T_REAL:
    case T_NUMBER: {
      char buf[512];
      int n = sp->type == T_REAL ? snprintf(buf, sizeof buf, "%g", sp->u.real)
                                 : snprintf(buf, sizeof buf, "%" PRId64,
                                            static_cast<int64_t>(sp->u.number));
      made = new_counted_string(buf, n);
      break;
    }
    default: {
      outbuffer_owner_t text;
      svalue_to_string(sp, &text.out, 1, 0, 0);
      outbuf_keep_whole_characters(&text.out);
      const char *t = text.out.buffer;
      made = new_counted_string(t ? t : "", t ? text.out.real_size : 0);
      break;
    }
  }
  // Released only now, because the text was made from it.
  int_free_svalue(sp);
  put_malloced_string(sp, made);
}
