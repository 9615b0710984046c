// Class instances as plain values: built from an array, taken apart, and one
// member read or written by index.
#include "base/internal/rc.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/class.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/simulate.h"

namespace {

inline bool size_ok(int n) { return n >= 0 && n <= CONFIG_INT(CFG_MAX_ARRAY_SIZE); }

// The member index argument at v, checked against class c.
int member_index(const svalue_t *v, const array_t *c) {
  LPC_INT i = v->u.number;
  if (i < 0 || i >= c->size) error("Class index out of bounds.\n");
  return static_cast<int>(i);
}

}  // namespace

void f_assemble_class() {
  array_t *arr = sp->u.arr;
  if (!size_ok(arr->size)) error("Illegal class size.\n");
  array_t *c = allocate_class(arr->size);
  // Members hold const0u; a destructed object is copied as const0u.
  for (int i = 0; i < arr->size; i++) assign_svalue_no_free(&c->item[i], &arr->item[i]);
  free_array(arr);
  sp->type = T_CLASS;
  sp->subtype = 0;
  sp->u.arr = c;
}

void f_disassemble_class() {
  if (sp->type != T_CLASS) error("Argument to disassemble_class() not a class.\n");
  array_t *c = sp->u.arr;
  if (!size_ok(c->size)) error("Illegal array size.\n");
  array_t *arr = allocate_empty_array(c->size);
  array_hold_t held(arr);  // a refused copy frees those made
  for (int i = 0; i < c->size; i++) assign_svalue_no_free(&arr->item[i], &c->item[i]);
  free_class(c);
  sp->type = T_ARRAY;
  sp->subtype = 0;
  sp->u.arr = held.hand_over();
}

void f_fetch_class_member() {
  svalue_t *cv = sp - 1;
  if (cv->type != T_CLASS) error("Argument to fetch_class_member() not a class.\n");
  int i = member_index(sp, cv->u.arr);
  sp--;  // the index is a number: nothing to release
  array_t *c = cv->u.arr;
  svalue_t member;
  assign_svalue_no_free(&member, &c->item[i]);
  free_class(c);
  *cv = member;
}

void f_store_class_member() {
  svalue_t *cv = sp - 2;
  if (cv->type != T_CLASS) error("Argument to store_class_member() not a class.\n");
  int i = member_index(sp - 1, cv->u.arr);
  assign_svalue(&cv->u.arr->item[i], sp);
  pop_2_elems();
}
