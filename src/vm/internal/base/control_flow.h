// Control flow: the slow paths of the fused loop-counter instructions, the
// clock of time expressions and the foreach protocol.  The interpreter loop handles two numbers
// inline and calls these for every other operand type.
#pragma once

#include "vm/internal/base/svalue.h"

// a < b for F_LOOP_COND_LOCAL: numbers, reals and strings; a destructed
// object in either local is first replaced there by undefined 0.
bool loop_cond_local_slow(svalue_t *a, svalue_t *b);
// a < limit for F_LOOP_COND_NUMBER; a must be a number or a real.
bool loop_cond_number_slow(const svalue_t *a, LPC_INT limit);
// ++a for F_LOOP_INCR on a non-number.
void loop_incr_slow(svalue_t *a);
// a-- for F_WHILE_DEC on a non-number: whether the old value, truncated to
// an integer, was not 0.
bool while_dec_slow(svalue_t *a);

// F_TIME_EXPRESSION: pushes the seconds and microseconds of the wall clock.
void push_time_expression_start();
// F_END_TIME_EXPRESSION: replaces the two start slots by the elapsed time in
// microseconds.
void end_time_expression();

// F_LOR_EQ, F_LAND_EQ, F_NULLISH_EQ with the target's lvalue on top: when the
// target decides the result, the lvalue is replaced by a copy of its value
// and true is returned (take the jump); else the lvalue stays for the
// assignment that follows.
bool logical_assign_decided(int instruction);

// Foreach.  F_FOREACH leaves the loop's state above the collection:
//   array, string, buffer: collection, cursor (index of the next element or
//     cluster), loop variable;
//   mapping: mapping, array of its keys, cursor, lvalue of the key variable,
//     loop variable.
// The loop variable is a T_LVALUE to a local or global, or a T_REF for a
// reference variable, re-aimed at the current element on each step.
// F_FOREACH: reads its flags byte and variable operands at pc.
void f_foreach();
// F_NEXT_FOREACH: the next element into the loop variable; false when the
// collection is exhausted (the state is still on the stack).
bool next_foreach();
// F_EXIT_FOREACH (and the end of the loop): ends a reference variable and
// pops the state and the collection.
void exit_foreach();
