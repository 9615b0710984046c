// Control flow: the slow paths of the fused loop-counter instructions and the
// clock of time expressions.
#include "vm/internal/base/control_flow.h"

#include <sys/time.h>

#include <cstring>

#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"

static inline bool is_zero_value(const svalue_t *v) {
  return (v->type == T_NUMBER && v->u.number == 0) || (v->type == T_REAL && v->u.real == 0.0);
}

static inline bool is_destructed_object(const svalue_t *v) {
  return v->type == T_OBJECT && (v->u.ob->flags & O_DESTRUCTED);
}

bool loop_cond_local_slow(svalue_t *a, svalue_t *b) {
  switch (a->type | b->type) {
    case T_NUMBER:
      return a->u.number < b->u.number;
    case T_STRING:
      return strcmp(a->u.string, b->u.string) < 0;
    case T_REAL:
      return a->u.real < b->u.real;
    case T_NUMBER | T_REAL:
      if (a->type == T_NUMBER) return static_cast<double>(a->u.number) < b->u.real;
      return a->u.real < static_cast<double>(b->u.number);
    default:
      break;
  }
  if (is_destructed_object(a) || is_destructed_object(b)) {
    // The local gives up its reference to the dead object and reads as 0.
    if (is_destructed_object(a)) assign_svalue(a, &const0u);
    if (is_destructed_object(b)) assign_svalue(b, &const0u);
    return loop_cond_local_slow(a, b);
  }
  if (a->type == T_STRING) error("2nd argument to < is not string when the 1st is.\n");
  if (a->type & (T_NUMBER | T_REAL)) error("2nd argument to < is not numeric when the 1st is.\n");
  error("Bad 1st argument to <.\n");
}

bool loop_cond_number_slow(const svalue_t *a, LPC_INT limit) {
  if (a->type == T_NUMBER) return a->u.number < limit;
  if (a->type == T_REAL) return a->u.real < static_cast<double>(limit);
  error("Right side of < is a number, left side is not.\n");
}

void loop_incr_slow(svalue_t *a) {
  if (a->type == T_NUMBER) {
    a->u.number = static_cast<LPC_INT>(static_cast<uint64_t>(a->u.number) + 1);
    return;
  }
  if (a->type == T_REAL) {
    a->u.real += 1.0;
    return;
  }
  error("++ of non-numeric argument\n");
}

bool while_dec_slow(svalue_t *a) {
  if (a->type == T_NUMBER) {
    LPC_INT old = a->u.number;
    a->u.number = static_cast<LPC_INT>(static_cast<uint64_t>(old) - 1);
    return old != 0;
  }
  if (a->type == T_REAL) {
    double old = a->u.real;
    a->u.real -= 1.0;
    // Truncation toward zero: 0.5 ends the loop like 0 does.
    return old >= 1.0 || old <= -1.0;
  }
  error("-- of non-numeric argument\n");
}

void push_time_expression_start() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  push_number(static_cast<int32_t>(tv.tv_sec));
  push_number(tv.tv_usec);
}

void end_time_expression() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // 32-bit signed arithmetic, done unsigned so that the wrap is defined.
  uint32_t secs = static_cast<uint32_t>(static_cast<int32_t>(tv.tv_sec)) -
                  static_cast<uint32_t>(sp[-1].u.number);
  uint32_t usecs = static_cast<uint32_t>(tv.tv_usec) - static_cast<uint32_t>(sp->u.number);
  int32_t elapsed = static_cast<int32_t>(secs * 1000000u + usecs);
  sp--;
  sp->u.number = elapsed;
  sp->subtype = 0;
}

bool logical_assign_decided(int instruction) {
  if (sp->type != T_LVALUE) {
    error(instruction == F_LOR_EQ    ? "Invalid Program: non-lvalue argument to ||=."
          : instruction == F_LAND_EQ ? "Invalid Program: non-lvalue argument to &&=."
                                     : "Invalid Program: non-lvalue argument to ??=");
  }
  svalue_t *target = sp->u.lvalue;
  svalue_t byte_value;
  if (target->type == T_LVALUE_BYTE) {
    byte_value.type = T_NUMBER;
    byte_value.subtype = 0;
    byte_value.u.number = *target->u.lvalue_byte;
    target = &byte_value;
  }
  bool decided;
  switch (instruction) {
    case F_LOR_EQ:
      decided = !is_zero_value(target);
      break;
    case F_LAND_EQ:
      decided = is_zero_value(target);
      break;
    default:
      decided = !is_undefined(target);
      break;
  }
  if (decided) assign_svalue_no_free(sp, target);
  return decided;
}
