// Comparison, switch and range operators of the interpreter loop.  Each takes
// its operands from the value stack (right operand on top), releases them and
// leaves its result in the slot of the first operand.
#pragma once

// Equality: the number 1 or 0.
void f_eq();
void f_ne();
// Ordering on numbers, reals (mixed converts to real) and strings (byte order).
void f_lt();
void f_le();
void f_ge();
void f_gt();
// Dispatches the switch whose header `pc` points at; pops the subject.
void f_switch();
// x[a..b]: flag 0x1 the end bound counts from the end, 0x10 the start bound.
void f_range(int flags);
// x[a..]: flag 0x1 the start bound counts from the end.
void f_extract_range(int flags);
// efun evaluate: calls a function value with the other arguments; any
// other first argument is the result itself.
void f__evaluate();
