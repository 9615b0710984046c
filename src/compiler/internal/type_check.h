// Compile-time types: compatibility, the int/float/buffer promotions, the
// run-time checks of strict types, and the checks of efun and function
// calls.  Type words are compared with their modifier bits (8-13) removed.
#pragma once

#include <cstdint>

struct parse_node_t;

// May a value of type t be used where target is expected?
bool compatible_types(int t, int target);
// The symmetric relation used by ?:, == and !=.
bool compatible_types2(int t1, int t2);
// Reports message + ": \"" + the type's name + "\"".
void type_error(const char *message, int type);

// A constant converted in place, anything else wrapped in to_float/to_int.
parse_node_t *promote_to_float(parse_node_t *expr);
parse_node_t *promote_to_int(parse_node_t *expr);
// The conversions an assignment to type makes (int <-> float, to buffer),
// or a run-time check under strict types.
parse_node_t *do_promotions(parse_node_t *expr, int type);
// expr wrapped in F_TYPE_CHECK against type (void and unknown: unchanged).
parse_node_t *add_type_check(parse_node_t *expr, int type);

// The call of efun row with the argument list args (null for none):
// folding, default argument, argument counts and types.  After an error
// a number of type mixed.
parse_node_t *validate_efun_call(int row, parse_node_t *args);
// Checks a call of compile-time function num with args; returns the
// function's return type.
int validate_function_call(int num, parse_node_t *args);
