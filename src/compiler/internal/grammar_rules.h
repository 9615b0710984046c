// Grammar actions with names of their own, and the value records the
// grammar's symbols carry.
#pragma once

#include <cstdint>

struct parse_node_t;
struct ident_hash_elem_t;
struct function_context_t;
struct scratch_string_t;

struct argument_t {
  int16_t num_arg;
  uint8_t flags;  // ARG_IS_VARARGS: the list ends in "..."
};
constexpr uint8_t ARG_IS_VARARGS = 2;

struct decl_t {
  parse_node_t *node;
  int num;  // locals declared
};

struct local_info_t;
// The enclosing function's compile state while an anonymous function is read.
struct func_block_t {
  int num_local, max_num_locals, context, save_current_type, save_exact_types;
  bool opened;                // the keyword was "function"
  bool pushed;                // a function context was opened for the body
  local_info_t *saved_locals;  // the enclosing local frame
  uint16_t *saved_types;
};

struct class_header_t {
  ident_hash_elem_t *ihe;
  int64_t classname_index;
};

struct switch_header_t {
  parse_node_t *expr;
  int64_t saved_context;
  int64_t saved_cases_size;
  int64_t saved_locals;  // locals in scope before the switch
};

struct call_open_t {
  int64_t saved_context;
  int64_t saved_refs;
};

// Declarations.
parse_node_t *rule_program_append(parse_node_t *program, parse_node_t *def);
int rule_type_modifier_list(int bit, int rest);
void rule_modifier_change(int modifiers);
int rule_func_type(int type, int star, const char *name);
int rule_func_definition(int type_word, int star, const char *name, argument_t args);
parse_node_t *rule_func(int type_word, int star, const char *name, argument_t args, int flags,
                        parse_node_t *body, bool has_body);
void rule_global_declaration_end(int type_word);
void rule_new_name(int star, const char *name);
void rule_new_name_with_init(int star, const char *name, int assign_op, parse_node_t *expr);
int rule_param_decl(int type, int star, const char *name, parse_node_t *default_value);
argument_t rule_argument_list(argument_t list, int param_type);
argument_t rule_argument_ellipsis(argument_t list);
parse_node_t *rule_new_local_def(int star, const char *name);
parse_node_t *rule_new_local_def_with_init(const char *name, int star, int assign_op,
                                           parse_node_t *expr);
const char *rule_new_local_name_redefine(ident_hash_elem_t *ihe);
int rule_local_type(int type);
int rule_single_new_local_def(int type, int star, const char *name);
parse_node_t *rule_single_new_local_def_with_init(int local_index, int assign_op,
                                                  parse_node_t *expr);

// Statements.
parse_node_t *rule_statement_expr(parse_node_t *expr);
parse_node_t *rule_if(parse_node_t *cond, parse_node_t *then_part, parse_node_t *else_part);
parse_node_t *rule_loop(int test_first, parse_node_t *cond, parse_node_t *body);
parse_node_t *rule_for(parse_node_t *init, parse_node_t *cond, parse_node_t *incr,
                       parse_node_t *body);
parse_node_t *rule_break();
parse_node_t *rule_continue();
parse_node_t *rule_return();
// The return the compiler adds to a body that does not end in one.
parse_node_t *rule_implicit_return();
parse_node_t *rule_return_expr(parse_node_t *expr);

// Expressions.
parse_node_t *rule_number(int64_t value);
parse_node_t *rule_real(double value);
parse_node_t *rule_string(scratch_string_t *text);
// Two string literals joined into one text (adjacent, or added in a
// constant), kept no longer than a string may be.
scratch_string_t *rule_join_literals(scratch_string_t *left, scratch_string_t *right);
parse_node_t *rule_join_strings(parse_node_t *left, parse_node_t *right);
parse_node_t *rule_template_literal(scratch_string_t *piece, parse_node_t *expr,
                                    parse_node_t *rest);
parse_node_t *rule_expr_assign(parse_node_t *lvalue, int opcode, parse_node_t *value);
parse_node_t *rule_lvalue(parse_node_t *expr);
parse_node_t *rule_primary_expr_defined_name(ident_hash_elem_t *ihe);
parse_node_t *rule_primary_expr_identifier(const char *name);
parse_node_t *rule_primary_expr_index(parse_node_t *value, parse_node_t *index);
parse_node_t *rule_primary_expr_index_r(parse_node_t *value, parse_node_t *index);
parse_node_t *rule_range(int form, parse_node_t *value, parse_node_t *a, parse_node_t *b);
parse_node_t *rule_expr_conditional(parse_node_t *cond, parse_node_t *a, parse_node_t *b);
parse_node_t *rule_expr_nullish(parse_node_t *l, parse_node_t *r);
parse_node_t *rule_expr_land_lor(int op, parse_node_t *l, parse_node_t *r);
parse_node_t *rule_expr_or(parse_node_t *l, parse_node_t *r);
parse_node_t *rule_expr_and(parse_node_t *l, parse_node_t *r);
parse_node_t *rule_expr_eq_ne(int op, parse_node_t *l, parse_node_t *r);
parse_node_t *rule_expr_order(int op, parse_node_t *l, parse_node_t *r);
parse_node_t *rule_expr_lt(parse_node_t *l, parse_node_t *r);
parse_node_t *rule_expr_add(parse_node_t *l, parse_node_t *r);
parse_node_t *rule_expr_sub(parse_node_t *l, parse_node_t *r);
parse_node_t *rule_expr_mul(parse_node_t *l, parse_node_t *r);
parse_node_t *rule_expr_div(parse_node_t *l, parse_node_t *r);
parse_node_t *rule_expr_not(parse_node_t *e);
parse_node_t *rule_expr_compl(parse_node_t *e);
parse_node_t *rule_expr_negate(parse_node_t *e);
parse_node_t *rule_expr_cast(int type, parse_node_t *e);
parse_node_t *rule_inc_dec(int token_value, bool prefix, parse_node_t *lvalue);
parse_node_t *rule_comma(parse_node_t *l, parse_node_t *r);

// Expression lists and calls.
parse_node_t *rule_list_start(parse_node_t *expr, bool spread);
parse_node_t *rule_list_append(parse_node_t *list, parse_node_t *expr, bool spread);
// Whether a list of values that an aggregate or a call pushes, `per_element`
// for each of its elements, has passed the count a compile keeps in memory
// (twice what an instruction holds); the error is reported then, and the
// parse ends there: the rest is never kept.
bool rule_list_past_bound(const parse_node_t *list, int per_element);
parse_node_t *rule_array_literal(parse_node_t *list);
parse_node_t *rule_mapping_literal(parse_node_t *list);
parse_node_t *rule_assoc_pair(parse_node_t *key, parse_node_t *value);
call_open_t rule_call_open();
// Ends an argument list: checks the references made in it and wraps the call
// (may be null) so that they are released after it.
parse_node_t *rule_call_close(call_open_t saved, parse_node_t *call);
parse_node_t *rule_ref(parse_node_t *lvalue);
parse_node_t *rule_parameter(int64_t number);
// The predefs row of an efun named after "efun::", or -1.
int rule_efun_override(const char *name);
parse_node_t *rule_call_efun(int row, parse_node_t *args);
parse_node_t *rule_call_defined_name(ident_hash_elem_t *ihe, parse_node_t *args);
parse_node_t *rule_call_identifier(const char *name, parse_node_t *args);
// x->name(args): call_other with x and the name in front of the arguments.
parse_node_t *rule_call_other(parse_node_t *target, const char *name, parse_node_t *args);
// (*f)(args) and x[i](args): evaluate with the function value in front.
parse_node_t *rule_call_function_value(parse_node_t *fn, parse_node_t *args);

parse_node_t *rule_special(int kind, parse_node_t *body);
parse_node_t *rule_expr_or_paren(parse_node_t *expr);
parse_node_t *rule_lvalue_list(parse_node_t *lvalue, parse_node_t *rest);
parse_node_t *rule_sscanf(parse_node_t *s, parse_node_t *fmt, parse_node_t *lvalues);
parse_node_t *rule_parse_command(parse_node_t *s, parse_node_t *env, parse_node_t *pattern,
                                 parse_node_t *lvalues);
// x->name (arrow true) and x.name.
parse_node_t *rule_member(parse_node_t *value, const char *name, bool arrow);
parse_node_t *rule_optional_member(parse_node_t *value, const char *name);
parse_node_t *rule_optional_index(parse_node_t *value, parse_node_t *index);

class_header_t rule_class_header(const char *name);
void rule_class_member(int star, const char *name);
int rule_class_type(const char *name);

// A production whose action comes with a later part of the compiler.
parse_node_t *rule_unsupported(const char *what);

// Case-label constant folding.
int64_t rule_constant_binary(int op, int64_t a, int64_t b);
