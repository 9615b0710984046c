// Game arithmetic: absolute values, dice, and the extreme, a random or a
// shuffled order of the elements of an array.
#include <cmath>
#include <cstring>

#include "base/internal/port.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/simulate.h"

namespace {

inline bool is_num(const svalue_t *v) { return v->type == T_NUMBER || v->type == T_REAL; }

// Sign of a - b for two elements of the same family (numbers or strings).
int compare(const svalue_t *a, const svalue_t *b) {
  if (a->type == T_STRING) return compare_string_values(a, b);
  if (a->type == T_NUMBER && b->type == T_NUMBER)
    return a->u.number < b->u.number ? -1 : (a->u.number > b->u.number ? 1 : 0);
  double x = a->type == T_REAL ? a->u.real : static_cast<double>(a->u.number);
  double y = b->type == T_REAL ? b->u.real : static_cast<double>(b->u.number);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// max (sign 1) and min (sign -1): the first of equal extremes wins.
void extreme(int sign, const char *empty_error) {
  bool want_index = sp->u.number != 0;
  sp--;
  array_t *arr = sp->u.arr;
  if (arr->size == 0) error("%s", empty_error);
  const svalue_t *first = &arr->item[0];
  if (!is_num(first) && first->type != T_STRING)
    error("Array must consist of ints, floats or strings.\n");
  int best = 0;
  for (int i = 1; i < arr->size; i++) {
    const svalue_t *e = &arr->item[i];
    if (!is_num(e) && e->type != T_STRING)
      error("Array must consist of ints, floats or strings.\n");
    if ((e->type == T_STRING) != (first->type == T_STRING)) error("Inhomogeneous array.\n");
    if (compare(e, &arr->item[best]) * sign > 0) best = i;
  }
  if (want_index) {
    free_array(arr);
    sp->type = T_NUMBER;
    sp->subtype = 0;
    sp->u.number = best;
    return;
  }
  svalue_t result;
  assign_svalue_no_free(&result, &arr->item[best]);
  free_array(arr);
  *sp = result;
}

}  // namespace

void f_abs() {
  if (sp->type == T_REAL) {
    sp->u.real = fabs(sp->u.real);
  } else if (sp->u.number < 0) {
    // Two's complement: the smallest int negates to itself.
    sp->u.number = static_cast<LPC_INT>(0 - static_cast<uint64_t>(sp->u.number));
  }
}

void f_roll_MdN() {
  LPC_INT mod = sp->u.number, n = sp[-1].u.number, m = sp[-2].u.number;
  sp -= 2;
  uint64_t sum = 0;
  if (m >= 1 && n >= 1) {
    // A count can be as large as an int: the loop answers the evaluation limit.
    for (LPC_INT i = 0; i < m; i++) {
      check_eval_limit();
      sum += static_cast<uint64_t>(1 + random_number(n));
    }
    sum += static_cast<uint64_t>(mod);
  }
  sp->u.number = static_cast<LPC_INT>(sum);
  sp->subtype = 0;
}

void f_max() { extreme(1, "Can't find max of an empty array.\n"); }
void f_min() { extreme(-1, "Can't find min of an empty array.\n"); }

void f_element_of() {
  array_t *arr = sp->u.arr;
  if (arr->size == 0) error("Can't take element from empty array.\n");
  svalue_t result;
  assign_svalue_no_free(&result, &arr->item[random_number(arr->size)]);
  free_array(arr);
  *sp = result;
}

void f_shuffle() {
  if (sp->type != T_ARRAY) {
    int_free_svalue(sp);
    sp->type = T_ARRAY;
    sp->subtype = 0;
    sp->u.arr = &the_null_array;
    return;
  }
  array_t *arr = sp->u.arr;
  for (int i = 1; i < arr->size; i++) {
    int j = static_cast<int>(random_number(i + 1));
    if (j != i) {
      svalue_t t = arr->item[i];
      arr->item[i] = arr->item[j];
      arr->item[j] = t;
    }
  }
}
