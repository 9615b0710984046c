// The math package: the C library's floating-point functions with domain
// checks, and vector operations on arrays of ints and floats.  Every result
// is a float.
#include <cmath>

#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/simulate.h"

namespace {

// The number in v as a double (the argument checks admitted int or float).
inline double number_of(const svalue_t *v) {
  return v->type == T_REAL ? v->u.real : static_cast<double>(v->u.number);
}

inline void put_real(svalue_t *slot, double r) {
  slot->type = T_REAL;
  slot->subtype = 0;
  slot->u.real = r;
}

// Replaces the single argument by f(argument).
inline void unary(double (*f)(double)) { put_real(sp, f(number_of(sp))); }

inline bool is_number(const svalue_t *v) { return v->type == T_NUMBER || v->type == T_REAL; }

// Sum of squares of a vector, last element first; invalid elements raise
// "<efun>: invalid argument 1.\n".
double sum_of_squares(const array_t *a, const char *efun) {
  double sum = 0;
  for (int i = a->size - 1; i >= 0; i--) {
    if (!is_number(&a->item[i])) error("%s: invalid argument 1.\n", efun);
    double x = number_of(&a->item[i]);
    sum += x * x;
  }
  return sum;
}

// Checks a pair of vectors element by element from the last one: both must
// have the same size (else the error `size_error`) and hold only numbers.
void check_pair(const array_t *a, const array_t *b, const char *efun, const char *size_error) {
  if (a->size != b->size) error("%s", size_error);
  for (int i = a->size - 1; i >= 0; i--) {
    bool bad_b = !is_number(&b->item[i]);
    if (bad_b || !is_number(&a->item[i])) error("%s: invalid arg %d.\n", efun, bad_b ? 2 : 1);
  }
}

double dot(const array_t *a, const array_t *b) {
  double sum = 0;
  for (int i = a->size - 1; i >= 0; i--) sum += number_of(&a->item[i]) * number_of(&b->item[i]);
  return sum;
}

// Pops the two vector arguments and leaves r in the first one's slot.
void finish_pair(double r) {
  pop_2_elems();
  sp++;
  put_real(sp, r);
}

}  // namespace

void f_cos() { unary(::cos); }
void f_sin() { unary(::sin); }
void f_tan() { unary(::tan); }
void f_atan() { unary(::atan); }
void f_exp() { unary(::exp); }
void f_floor() { unary(::floor); }
void f_ceil() { unary(::ceil); }
// round() of the C library rounds halves away from zero.
void f_round() { unary(::round); }

void f_asin() {
  double x = number_of(sp);
  if (x < -1.0) error("math: asin(x) with (x < -1.0)\n");
  if (x > 1.0) error("math: asin(x) with (x > 1.0)\n");
  put_real(sp, asin(x));
}

void f_acos() {
  double x = number_of(sp);
  if (x < -1.0) error("math: acos(x) with (x < -1.0)\n");
  if (x > 1.0) error("math: acos(x) with (x > 1.0)\n");
  put_real(sp, acos(x));
}

void f_sqrt() {
  double x = number_of(sp);
  if (x < 0.0) error("math: sqrt(x) with (x < 0.0)\n");
  put_real(sp, sqrt(x));
}

void f_log() {
  double x = number_of(sp);
  if (x <= 0.0) error("math: log(x) with (x <= 0.0)\n");
  put_real(sp, log(x));
}

void f_log10() {
  double x = number_of(sp);
  if (x <= 0.0) error("math: log10(x) with (x <= 0.0)\n");
  put_real(sp, log10(x));
}

void f_log2() {
  double x = number_of(sp);
  if (x <= 0.0) error("math: log2(x) with (x <= 0.0)\n");
  put_real(sp, log2(x));
}

void f_pow() {
  double y = number_of(sp);
  sp--;
  put_real(sp, pow(number_of(sp), y));
}

void f_norm() {
  double r = sqrt(sum_of_squares(sp->u.arr, "norm"));
  pop_stack();
  sp++;
  put_real(sp, r);
}

void f_dotprod() {
  array_t *a = sp[-1].u.arr, *b = sp->u.arr;
  check_pair(a, b, "dotprod", "dotprod: cannot take the dotprod of vectors of different sizes.\n");
  finish_pair(dot(a, b));
}

void f_distance() {
  array_t *a = sp[-1].u.arr, *b = sp->u.arr;
  check_pair(a, b, "distance",
             "distance: cannot take the distance of vectors of different sizes.\n");
  double sum = 0;
  for (int i = a->size - 1; i >= 0; i--) {
    double d = number_of(&a->item[i]) - number_of(&b->item[i]);
    sum += d * d;
  }
  finish_pair(sqrt(sum));
}

void f_angle() {
  array_t *a = sp[-1].u.arr, *b = sp->u.arr;
  check_pair(a, b, "angle",
             "angle: cannot calculate the angle between vectors of different sizes.\n");
  double r =
      acos(dot(a, b) / (sqrt(sum_of_squares(a, "angle")) * sqrt(sum_of_squares(b, "angle"))));
  finish_pair(r);
}
