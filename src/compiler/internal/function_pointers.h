// Function values in the grammar: "(: ... :)" pointers and functionals with
// their bound arguments, "$( )" captures, anonymous functions, the master's
// consent to "efun::" overrides, and class instantiation with new(class ...).
#pragma once

#include <cstdint>

#include "compiler/internal/grammar_rules.h"

struct parse_node_t;
struct ident_hash_elem_t;
struct function_context_t;

// The master's "valid_override" (current file without extension, efun name,
// main file), both files with a leading "/": true allows the override.  It
// asks the master object by default (no master: allowed; a missing or
// failing apply: refused); null allows every override.  Asked only by
// compiles made for the driver (a vm_context).
using valid_override_hook_t = bool (*)(const char *file, const char *efun_name,
                                       const char *main_file);
extern valid_override_hook_t hook_master_valid_override;

// Asks the master whether efun_name may be overridden here; reports
// "Invalid simulated efunction override" when it refuses.
void check_valid_override(const char *efun_name);

// "(: name" with the context of "(:" already closed: a pointer to the
// function, simulated efun or efun, or a functional reading the global.
// After an error a number of type mixed.
parse_node_t *rule_functional_ref(ident_hash_elem_t *ihe);
// "(: efun::name" (row from rule_efun_override, -1 after an error).
parse_node_t *rule_functional_efun(int row);
// The pointer made by either of the above, given its bound arguments (an
// argument list, or null for none).
parse_node_t *rule_primary_expr_functional_2(parse_node_t *ref, parse_node_t *args);
// "(: expr :)": the functional of expr; closes the innermost context.
parse_node_t *rule_functional_expr(parse_node_t *expr);

// "$(" : the context the captured expression is read in (the enclosing one);
// returns the functional's context to hand to rule_dollar_capture.
function_context_t *rule_dollar_start();
// "$(expr)" inside the functional of fc: appends expr to its captured values
// and reads it there as a local.
parse_node_t *rule_dollar_capture(function_context_t *fc, parse_node_t *expr);

// "function" before the parameters of an anonymous function: saves the
// enclosing function's compile state and opens an empty local frame.
func_block_t rule_lambda_return_type(int type);
// The anonymous function made of the parameters and body; brings back the
// state saved by rule_lambda_return_type.
parse_node_t *rule_primary_expr_anon_func(func_block_t saved, argument_t args, decl_t body);
// Brings back the enclosing function's state; also run when error recovery
// discards a half-read anonymous function.
void rule_lambda_abandoned(const func_block_t &saved);

// "member: value" of new(class ...), and the list of them.
parse_node_t *rule_class_init(const char *member, parse_node_t *value);
parse_node_t *rule_class_init_append(parse_node_t *list, parse_node_t *init);
// new(class name, inits): inits is the list above or null.
parse_node_t *rule_function_call_new_class(const char *class_name, parse_node_t *inits);
// new(args): a clone of the object named by the arguments.
parse_node_t *rule_function_call_new(parse_node_t *args);
