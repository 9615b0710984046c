// Type rules of the declaration and expression actions: the checks made while
// a function body is type-checked (exact_types), their messages, the result
// types of the operators, and the conversions of initialisers and
// assignments.
#pragma once

#include <cstdint>

struct parse_node_t;

// Type predicates on stripped types: int-compatible (not an array or class,
// int in the base code's `compatible` set) and int in `is_type`.
bool type_int_compatible(int type);
bool type_is_int(int type);

// An initialiser of a global or local of type target: checked (unless "old
// type behavior") and promoted.  name is null for a for-header local.  For
// globals the variable's type is compared against the value's, for locals
// the other way round.
parse_node_t *check_initializer(int target, parse_node_t *value, const char *name, bool global);
// return value in the function being compiled.
void check_return_value(const parse_node_t *value);
// Assignment op of value to lvalue: the checks, then the promotions; returns
// the value to assign and stores the assignment's type through type.
parse_node_t *check_assignment(const parse_node_t *lvalue, int op, parse_node_t *value,
                               uint16_t *type);
// ++ and -- (op F_PRE_INC ... F_POST_DEC): the expression's type.
uint16_t inc_dec_type(int op, const parse_node_t *lvalue);
// ~ and unary - : the checks; unary minus returns its result type.
void check_compl(const parse_node_t *e);
uint16_t negate_type(const parse_node_t *e);
// ?: the branch-type warning.
void check_conditional(const parse_node_t *a, const parse_node_t *b);
// == and != (op F_EQ or F_NE).
void check_eq_ne(int op, const parse_node_t *l, const parse_node_t *r);
// <, <=, >=, > (op F_LT, F_LE, F_GE, F_GT).
void check_order(int op, const parse_node_t *l, const parse_node_t *r);
// The result types of +, -, * and / with their messages (mixed while not
// type-checking).
uint16_t add_type(const parse_node_t *l, const parse_node_t *r);
uint16_t sub_type(const parse_node_t *l, const parse_node_t *r);
uint16_t mul_type(const parse_node_t *l, const parse_node_t *r);
uint16_t div_type(const parse_node_t *l, const parse_node_t *r);
// x[i] (reverse: x[<i]) as the F_INDEX/F_RINDEX node n: its type, and under
// strict types the run-time check of an array element.
parse_node_t *type_index(parse_node_t *n, bool reverse);
// The type of a range node over value with indices a and b (b may be null).
void type_range(parse_node_t *n, const parse_node_t *value, const parse_node_t *a,
                const parse_node_t *b);
