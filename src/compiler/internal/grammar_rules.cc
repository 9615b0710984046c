// Grammar actions: declarations, statements and expressions turned into
// table entries and parse trees.
#include "compiler/internal/grammar_rules.h"

#include <cstring>
#include <string>

#include "base/internal/stralloc.h"
#include "compiler/internal/compiler.h"
#include "compiler/internal/default_args.h"
#include "compiler/internal/grammar_rules_types.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/function_pointers.h"
#include "compiler/internal/generate.h"
#include "compiler/internal/identifiers.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/optimizer.h"
#include "compiler/internal/scratchpad.h"
#include "compiler/internal/trees.h"
#include "compiler/internal/type_check.h"
#include "base/internal/rc.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/simul_efun.h"

// Set by the scanner for the one decimal literal that saturates to the
// maximum although its negation fits: 9223372036854775808.
bool lpc_lex_last_number_is_2_63;

namespace {

// The folding rules clear r.number when they store a result in a number node, so this mark stays
// on an untouched literal and tells rule_expr_negate that the value read was really 2^63.
constexpr int64_t kMarkTwoToThe63 = 1;  // r.number of such a NODE_NUMBER
// r.number of a NODE_STRING whose text reached "maximum string length": it
// may have been cut, so no text added to it is kept.
constexpr int64_t kMarkAtStringBound = 1;

// The node starts with l and r empty and its payload written through v.number. Callers that need
// v.expr or v.real overwrite the payload afterwards.
parse_node_t *node_of(int16_t kind, int64_t v, uint16_t type, bool with_line = true) {
  parse_node_t *n = with_line ? new_node() : new_node_no_line();
  n->kind = kind;
  n->v.number = v;
  n->l.expr = n->r.expr = nullptr;
  n->type = type;
  return n;
}

// The opcode sits in v.number and the slot or index in l.number. Because of that split,
// rule_lvalue can turn a load into its lvalue form by changing the opcode alone.
parse_node_t *op_arg(int op, int64_t index, uint16_t type) {
  parse_node_t *n = node_of(NODE_OP_ARG, op, type);
  n->l.number = index;
  return n;
}

bool is_number(const parse_node_t *n) { return n && n->kind == NODE_NUMBER; }
bool is_real(const parse_node_t *n) { return n && n->kind == NODE_REAL; }
bool is_constant_zero(const parse_node_t *n) { return is_number(n) && n->v.number == 0; }

// Signed overflow is undefined in C++, so these three compute on unsigned values, which wrap
// modulo 2^64. The largest int64 plus 1 therefore gives the smallest.
int64_t wrap_add(int64_t a, int64_t b) { return (int64_t)((uint64_t)a + (uint64_t)b); }
int64_t wrap_sub(int64_t a, int64_t b) { return (int64_t)((uint64_t)a - (uint64_t)b); }
int64_t wrap_mul(int64_t a, int64_t b) { return (int64_t)((uint64_t)a * (uint64_t)b); }

// The folded value overwrites the operand node itself, so a caller must have read both operands
// before calling.
parse_node_t *fold_real(parse_node_t *n, double value) {
  n->kind = NODE_REAL;
  n->v.real = value;
  n->type = CT_FLOAT;
  return n;
}

// The comparison test is a range check on opcodes: it holds only while the comparison instructions
// are numbered together, with F_EQ first and F_GT last.
bool is_truth_value(const parse_node_t *n) {
  if (n->kind == NODE_UNARY && n->v.number == F_NOT) return true;
  if (n->kind == NODE_AND_OR || n->kind == NODE_NULLISH || n->kind == NODE_BRANCH_LINK) return true;
  return n->kind == NODE_BINARY && n->v.number >= F_EQ && n->v.number <= F_GT;
}

// Shared by | and &. Without an array on either side the work goes to binary_int_op; the lines
// after that deal with array operands.
parse_node_t *bitwise(int op, const char *name, parse_node_t *l, parse_node_t *r) {
  if (is_truth_value(l) && is_truth_value(r)) yywarn("bitwise operation on boolean values.");
  if (!(l->type & CT_ARRAY) && !(r->type & CT_ARRAY)) return binary_int_op(l, r, op, name);
  // An array against a non-array is an error unless one side is mixed, whose type is not known
  // until run time. The node is still built after the error so that parsing can go on.
  if ((l->type & CT_ARRAY) != (r->type & CT_ARRAY) && l->type != CT_MIXED && r->type != CT_MIXED) {
    yyerror("Incompatible types for %s %s.", name, get_two_types(l->type, r->type).c_str());
  }
  // Two operands of the same type keep it. Differing ones, such as an array and a mixed, give an
  // array of mixed.
  return make_binary(op, l, r, l->type == r->type ? l->type : (uint16_t)(CT_ARRAY | CT_MIXED));
}

// The head element of a value list keeps the number of elements in its kind field; see
// rule_list_start. An empty list is null.
int count_list(const parse_node_t *list) { return list ? list->kind : 0; }

}  // namespace

// Returns a constant 0 of type mixed in place of the construct, so the surrounding rules still get
// a node they can read.
parse_node_t *rule_unsupported(const char *what) {
  yyerror("%s is not supported by this compiler yet", what);
  return node_of(NODE_NUMBER, 0, CT_MIXED, false);
}

// ---------------------------------------------------------------- declarations

parse_node_t *rule_program_append(parse_node_t *program, parse_node_t *def) {
  // Each definition appended to the program lowers this count by one until it reaches 0.
  // rule_global_declaration_end looks for the value 1.
  if (g_compile.class_def_cooldown > 0) g_compile.class_def_cooldown--;
  return make_seq(program, def);
}

int rule_type_modifier_list(int bit, int rest) {
  int mods = bit | rest;
  int access = mods & MOD_ACCESS_MASK;
  // x & (x - 1) removes the lowest set bit, so a nonzero result means two or more access bits.
  // With 0110, 0110 & 0101 leaves 0100 and the error is raised; with 0100 it leaves 0.
  if (access & (access - 1)) {
    yyerror("Multiple access modifiers (%s)", get_type_modifiers(mods).c_str());
    // The conflicting bits are replaced by public alone, so later code sees a single access level.
    mods = (mods & ~MOD_ACCESS_MASK) | MOD_PUBLIC;
  }
  return mods;
}

// Errors do not stop the change: an empty list ends up as plain public, and varargs is taken out
// before the modifiers become the default for later declarations.
void rule_modifier_change(int modifiers) {
  if (!modifiers) {
    yyerror("modifier list may not be empty.");
  }
  if (modifiers & FN_VARARGS) {
    yyerror("Illegal modifier 'varargs' in global modifier list.");
    modifiers &= ~FN_VARARGS;
  }
  if (!(modifiers & MOD_ACCESS_MASK)) modifiers |= MOD_PUBLIC;
  global_modifiers = modifiers;
}

// type_word carries the modifiers in its upper 16 bits and the type in the lower 16; the result is
// packed the same way. star is not merged into the result, so rule_func_definition and rule_func
// add it again when they define the function.
int rule_func_type(int type_word, int star, const char *name) {
  pending_func_decl_line = current_running_line();
  func_present = true;
  int mods = ((type_word >> 16) & 0xFFFF) | global_modifiers;
  if (!(mods & MOD_ACCESS_MASK)) mods |= MOD_PUBLIC;
  if (mods & MOD_NOSAVE) {
    yywarn("Illegal to declare nosave function.");
    mods &= ~MOD_NOSAVE;
  }
  int type = type_word & 0xFFFF;
  if (type) {
    // exact_types holds the declared return type while checking is on and 0 while it is off.
    // rule_return, rule_param_decl and call_undefined decide by it whether to complain.
    exact_types = CONFIG_INT(CFG_OLD_TYPE_BEHAVIOR) ? 0 : (type | star);
  } else if (pragmas & PRAGMA_STRICT_TYPES) {
    // Under strict_types a function without a type is an error, except create, which is then
    // checked as a void function.
    if (std::strcmp(name, "create") == 0) {
      exact_types = CT_VOID;
    } else {
      yyerror("\"#pragma strict_types\" requires type of function");
    }
  } else {
    exact_types = 0;
  }
  return (mods << 16) | type;
}

// Enters the function as a prototype with no locals before its body is complete, so that calls in
// the body, recursive ones included, find the name. rule_func enters it again without FN_PROTOTYPE
// once the number of locals is known.
int rule_func_definition(int type_word, int star, const char *name, argument_t args) {
  int flags = ((type_word >> 16) & 0xFFFF) | FN_PROTOTYPE;
  if (args.flags & ARG_IS_VARARGS) flags |= FN_PROTOTYPE | FN_ELLIPSIS | FN_VARARGS;
  define_new_function(name, args.num_arg, 0, flags, (type_word & 0xFFFF) | star);
  // A new function starts outside of loops, switches and argument lists, so no context bit may
  // carry over into the checks in rule_break, rule_continue and rule_ref.
  context = 0;
  return flags;
}

// Closes a function. A prototype (has_body false) makes no tree and returns null, but its local
// names are released and the definition is closed all the same. With has_body set, body must not
// be null.
parse_node_t *rule_func(int type_word, int star, const char *name, argument_t args, int flags,
                        parse_node_t *body, bool has_body) {
  parse_node_t *result = nullptr;
  if (has_body) {
    flags &= ~FN_PROTOTYPE;
    // Only the last statement is looked at. A body that ends in an if whose two branches both
    // return still gets the implicit return, which costs a little code but does no harm.
    parse_node_t *last = body->kind == NODE_SEQ ? body->r.expr : body;
    if (!last || last->kind != NODE_RETURN) body = make_seq(body, rule_implicit_return());
    // Parameters take up local slots too, so they are subtracted: five slots with two parameters
    // make three true locals. The tree below keeps the full five in l.number.
    int num = define_new_function(name, args.num_arg, max_num_locals - args.num_arg, flags,
                                  (type_word & 0xFFFF) | star);
    // On -1 the definition was refused; the body is dropped from the result and null is returned.
    if (num != -1) {
      result = node_of(NODE_FUNCTION, num, 0, false);
      result->line = pending_func_decl_line;
      result->l.number = max_num_locals;
      result->r.expr = body;
      result = add_default_arguments(num, name, args.num_arg, args.flags & ARG_IS_VARARGS, result);
    }
  }
  free_all_local_names(has_body);
  // Counting comes after the default arguments are added, so their code is part of the total. This
  // call may end the compile.
  if (result) count_function_code(result);
  tree_definition_closed();
  return result;
}

// The 16-bit type word of a global from the declaration's type word.
static int global_type() {
  // current_type has the modifiers in its upper half. They are folded with global_modifiers into
  // the lower 16 bits, which is the form in which a variable's type is stored.
  int mods = (current_type >> 16) & 0xFFFF;
  if (mods & FN_VARARGS) {
    yyerror("Illegal to declare varargs variable.");
    mods &= ~FN_VARARGS;
  }
  int type = (current_type & 0xFFFF) | mods | global_modifiers;
  if (!(type & MOD_ACCESS_MASK)) type |= MOD_PUBLIC;
  // The folded word is written back for the next name of the same declaration. Its upper half is
  // now empty, so an illegal varargs is reported once and not again for each name, while the other
  // modifiers persist in the lower half.
  current_type = type;
  if ((type & 0xFF) == CT_VOID && !(type & (CT_ARRAY | 0x4000))) {
    yyerror("Illegal to declare global variable of type void.");
  }
  return type;
}

void rule_new_name(int star, const char *name) { define_new_variable(name, global_type() | star); }

// The variable is defined first because the assignment needs its index. Errors in the operator or
// the value do not undo the definition.
void rule_new_name_with_init(int star, const char *name, int assign_op, parse_node_t *expr) {
  int type = global_type() | star;
  int index = define_new_variable(name, type);
  if (assign_op != F_ASSIGN) yyerror("Only '=' is legal in initializers.");
  expr = check_initializer(type, expr, name, true);
  // In an ordinary assignment node the value is the left child and the target the right one.
  // lvalue_below relies on this order.
  parse_node_t *target = op_arg(F_GLOBAL_LVALUE, index, 0);
  parse_node_t *assign = make_binary(F_VOID_ASSIGN, expr, target, 0);
  // Initializers are appended to one tree in the order of their declarations, so a later variable
  // can use the value of an earlier one.
  comp_trees[TREE_INIT] = make_seq(comp_trees[TREE_INIT], assign);
}

void rule_global_declaration_end(int type_word) {
  if (type_word != 0) return;
  // A missing type right after a class body most likely means a variable written directly behind
  // it. That message is given with or without strict_types and replaces the general one.
  if (g_compile.class_def_cooldown == 1) {
    yyerror(
        "Variable declaration cannot follow a class body directly; declare it separately with "
        "the class type: 'class Name varname;'");
  } else if (pragmas & PRAGMA_STRICT_TYPES) {
    yyerror("Missing type for global variable declaration");
  }
}

// Parameters: -2 marks a void parameter, which declares nothing.
int rule_param_decl(int type, int star, const char *name, parse_node_t *default_value) {
  // A type of -1 means that none was written. The parameter still gets its slot, as mixed, so that
  // the slots of the parameters after it are right.
  if (type == -1) {
    if (exact_types) yyerror("Missing type for argument");
    add_local_name(name, CT_MIXED, nullptr);
    return CT_MIXED;
  }
  if ((type & 0x0F) == CT_VOID && !(type & CT_CLASS)) {
    if ((type & (LOCAL_FLAG_REF | CT_ARRAY)) || star || name) {
      yyerror("Illegal to declare argument of type void.");
    }
    // A named void parameter has already been reported; adding the name keeps uses of it in the
    // body from raising further errors.
    if (name) add_local_name(name, type | star, default_value);
    return -2;
  }
  // An unnamed parameter takes a slot under the empty name, because arguments are matched to slots
  // by position.
  add_local_name(name ? name : "", type | star, default_value);
  return type | star;
}

// Bit 1 of flags records that the list began with void. (void) gives num_arg 0 with the bit set;
// in (void, int x) the error comes at x, which is counted nevertheless.
argument_t rule_argument_list(argument_t list, int param_type) {
  constexpr uint8_t kLeadingVoid = 1;
  if (list.flags & kLeadingVoid) {
    yyerror("argument of type void must be the only argument.");
  }
  if (param_type == -2) {
    if (list.num_arg > 0) {
      yyerror("Illegal to declare argument of type void.");
    } else {
      list.flags |= kLeadingVoid;
    }
    return list;
  }
  list.num_arg++;
  return list;
}

argument_t rule_argument_ellipsis(argument_t list) {
  // Clears the bit that rule_argument_list uses for a leading void.
  list.flags &= ~1;
  if (list.num_arg == 0) {
    yyerror("'...' requires a preceding parameter to hold the remaining arguments.");
  } else {
    // The parameter before the dots is the newest local, so it has the highest slot. This must run
    // before another local name is added.
    uint16_t t = type_of_locals_ptr[max_num_locals - 1];
    if (t & LOCAL_FLAG_REF) {
      yyerror("Variable to hold remainder of args may not be a reference");
    } else if ((t & 0xFF) != CT_MIXED && !(t & CT_ARRAY)) {
      yywarn("Variable to hold remainder of arguments should be an array.");
    }
  }
  list.flags |= ARG_IS_VARARGS;
  return list;
}

// The type is remembered in current_type for the names that follow it, which rule_new_local_def
// and its initializer variant read.
int rule_local_type(int type) {
  if (type == CT_VOID) yyerror("Illegal to declare local variable of type void.");
  current_type = type;
  return type;
}

// local_num is -1 for a name that is not a local at this point. The name is returned even after
// the error, so the declaration continues.
const char *rule_new_local_name_redefine(ident_hash_elem_t *ihe) {
  if (ihe->dn.local_num != -1) yyerror("Illegal to redeclare local name '%s'", ihe->name);
  return ihe->name;
}

// The unused flag stays on the slot until rule_primary_expr_defined_name sees the name in an
// expression. Null is returned since a declaration without a value makes no code.
parse_node_t *rule_new_local_def(int star, const char *name) {
  add_local_name(name, current_type | star | LOCAL_FLAG_UNUSED, nullptr);
  return nullptr;
}

parse_node_t *rule_new_local_def_with_init(const char *name, int star, int assign_op,
                                           parse_node_t *expr) {
  if (assign_op != F_ASSIGN) yyerror("Only '=' is allowed in initializers.");
  expr = check_initializer(current_type | star, expr, name, false);
  // The name gets its slot after the initializer has been parsed and checked, so inside its own
  // initializer the name does not yet mean this local. rule_single_new_local_def works the other
  // way round and adds the name first.
  int index = add_local_name(name, current_type | star | LOCAL_FLAG_UNUSED, nullptr);
  parse_node_t *n = node_of(NODE_UNARY_ARG, F_VOID_ASSIGN_LOCAL, 0);
  n->l.number = index;
  n->r.expr = expr;
  return n;
}

int rule_single_new_local_def(int type, int star, const char *name) {
  return add_local_name(name, type | star | LOCAL_FLAG_UNUSED, nullptr);
}

parse_node_t *rule_single_new_local_def_with_init(int local_index, int assign_op,
                                                  parse_node_t *expr) {
  if (assign_op != F_ASSIGN) yyerror("Only '=' is allowed in initializers.");
  // The flag is removed after the error so that the initializer is checked against the plain type.
  if (type_of_locals_ptr[local_index] & LOCAL_FLAG_REF) {
    yyerror("Illegal to declare local variable as reference");
    type_of_locals_ptr[local_index] &= ~LOCAL_FLAG_REF;
  }
  // Only the slot is known here, so no variable name can be passed for messages.
  expr = check_initializer(type_of_locals_ptr[local_index], expr, nullptr, false);
  return make_binary(F_ASSIGN, expr, op_arg(F_LOCAL_LVALUE, local_index, 0), 0);
}

// ------------------------------------------------------------------ statements

parse_node_t *rule_statement_expr(parse_node_t *expr) { return pop_value(expr); }

// As a condition, x != 0 is true exactly when x is, so the comparison can go. This holds only
// where the truth of the value matters and not the value itself, as in rule_if.
static parse_node_t *drop_compare_with_zero(parse_node_t *cond) {
  if (cond->kind == NODE_BINARY && cond->v.number == F_NE) {
    if (is_constant_zero(cond->r.expr)) return cond->l.expr;
    if (is_constant_zero(cond->l.expr)) return cond->r.expr;
  }
  return cond;
}

parse_node_t *rule_if(parse_node_t *cond, parse_node_t *then_part, parse_node_t *else_part) {
  cond = drop_compare_with_zero(cond);
  // With both branches empty the condition is still evaluated for its side effects and its value
  // thrown away.
  if (!then_part && !else_part) return pop_value(cond);
  // With just an else part the test is inverted and the else part moves to the front, so a NODE_IF
  // made here has a non-null l.expr.
  if (!then_part) {
    cond = make_unary(F_NOT, cond, CT_INT);
    then_part = else_part;
    else_part = nullptr;
  }
  parse_node_t *n = node_of(NODE_IF, 0, 0, false);
  n->v.expr = cond;
  n->l.expr = then_part;
  n->r.expr = else_part;
  return n;
}

// The type field of a NODE_LOOP holds no type but whether the test comes before the first pass.
// The body is in v, the test in r, and l, left null here, is where rule_for puts its step.
parse_node_t *rule_loop(int test_first, parse_node_t *cond, parse_node_t *body) {
  parse_node_t *n = node_of(NODE_LOOP, 0, (uint16_t)test_first, false);
  n->v.expr = body;
  n->r.expr = optimize_loop_test(cond);
  return n;
}

parse_node_t *rule_for(parse_node_t *init, parse_node_t *cond, parse_node_t *incr,
                       parse_node_t *body) {
  init = pop_value(init);
  incr = pop_value(incr);
  // A step that just increments a local becomes the single instruction F_LOOP_INCR with the slot
  // as argument. An increment of a global or an element does not match and stays as it is.
  if (incr && incr->kind == NODE_UNARY && incr->v.number == F_INC && incr->r.expr &&
      incr->r.expr->kind == NODE_OP_ARG && incr->r.expr->v.number == F_LOCAL_LVALUE) {
    incr = op_arg(F_LOOP_INCR, incr->r.expr->l.number, 0);
  }
  parse_node_t *loop = node_of(NODE_LOOP, 0, 1, false);
  loop->v.expr = body;
  loop->l.expr = incr;
  loop->r.expr = optimize_loop_test(cond);
  return make_seq(init, loop);
}

// The order of the tests matters: catch and time_expression forbid the jump outright, and a switch
// takes the break before a loop around it does. The jump number is 2 to leave a switch, 0 to leave
// a loop and 1 to continue.
parse_node_t *rule_break() {
  if (context & CTX_SPECIAL) {
    yyerror("Cannot break out of catch { } or time_expression { }");
    return nullptr;
  }
  if (context & CTX_SWITCH) return node_of(NODE_CONTROL_JUMP, 2, 0);
  if (context & CTX_LOOP) {
    parse_node_t *jump = node_of(NODE_CONTROL_JUMP, 0, 0);
    // The foreach cleanup must stand before the jump, since nothing after the jump would run.
    // rule_continue adds no such step because the loop goes on.
    if (context & CTX_FOREACH) return make_seq(node_of(NODE_OP, F_EXIT_FOREACH, 0), jump);
    return jump;
  }
  yyerror("break statement outside loop");
  return nullptr;
}

// The switch bit is not tested, so continue inside a switch applies to the loop around it. Unlike
// rule_break, this returns a jump node even after an error.
parse_node_t *rule_continue() {
  if (context & CTX_SPECIAL) {
    yyerror("Cannot continue out of catch { } or time_expression { }");
  } else if (!(context & CTX_LOOP)) {
    yyerror("continue statement outside loop");
  }
  return node_of(NODE_CONTROL_JUMP, 1, 0);
}

// A missing value draws no more than a warning, and none if the return type is void, mixed or
// CT_NOVALUE without an array or class bit. Nothing is checked while exact_types is 0.
parse_node_t *rule_return() {
  if (exact_types) {
    bool void_ok = !(exact_types & (CT_ARRAY | CT_CLASS)) &&
                   ((exact_types & 0xFF) == CT_MIXED || (exact_types & 0xFF) == CT_NOVALUE ||
                    (exact_types & 0xFF) == CT_VOID);
    if (!void_ok) yywarn("Non-void functions must return a value.");
  }
  return node_of(NODE_RETURN, 0, 0);
}

// Kept apart from rule_return so that running off the end of a typed function gives no warning.
parse_node_t *rule_implicit_return() { return node_of(NODE_RETURN, 0, 0); }

parse_node_t *rule_return_expr(parse_node_t *expr) {
  check_return_value(expr);
  parse_node_t *n = node_of(NODE_RETURN, 0, 0);
  // return 0 is built like a bare return, without a value node. The type check above has to come
  // first, as it still needs the expression.
  if (!is_constant_zero(expr)) n->r.expr = expr;
  return n;
}

// ----------------------------------------------------------------- expressions

parse_node_t *rule_number(int64_t value) {
  parse_node_t *n = make_number_node(value);
  // The flag describes the last number scanned, so it is copied to the node at once, before
  // another literal can change it.
  if (lpc_lex_last_number_is_2_63) n->r.number = kMarkTwoToThe63;
  return n;
}

parse_node_t *rule_real(double value) {
  parse_node_t *n = node_of(NODE_REAL, 0, CT_FLOAT, false);
  n->v.real = value;
  return n;
}

parse_node_t *rule_string(scratch_string_t *text) {
  parse_node_t *n = node_of(NODE_STRING, 0, CT_STRING, false);
  // v.number is the index of the text in the program's string table, not a pointer. Code that
  // folds the string away must release that index with free_prog_string.
  n->v.number = store_prog_string(text->view());
  // A text exactly as long as the limit is marked too, because it cannot be told from one that was
  // cut there.
  if (text->size >= max_string_length()) n->r.number = kMarkAtStringBound;
  return n;
}

// The join stops at the bound's byte, so that the text stays the start of
// the whole and is cut on a character where it is kept.
scratch_string_t *rule_join_literals(scratch_string_t *left, scratch_string_t *right) {
  return scratch_append(left, right, max_string_length());
}

parse_node_t *rule_join_strings(parse_node_t *left, parse_node_t *right) {
  return make_binary(F_ADD, left, right, CT_STRING);
}

// Builds (piece + coerced expr) + rest. With piece "a", expression x and rest "b" that is ("a" + x
// as a string) + "b", so the parts are evaluated from left to right.
parse_node_t *rule_template_literal(scratch_string_t *piece, parse_node_t *expr,
                                    parse_node_t *rest) {
  parse_node_t *coerced = make_unary(F_TEMPLATE_COERCE, expr, CT_STRING);
  parse_node_t *head = make_binary(F_ADD, rule_string(piece), coerced, CT_STRING);
  return make_binary(F_ADD, head, rest, CT_STRING);
}

parse_node_t *rule_expr_assign(parse_node_t *lvalue, int opcode, parse_node_t *value) {
  uint16_t type;
  value = check_assignment(lvalue, opcode, value, &type);
  // The logical assignments get a node of their own because the right side must run only if the
  // old value calls for it. Here the target is the left child and the value the right one, the
  // reverse of an ordinary assignment.
  if (opcode == F_LOR_EQ || opcode == F_LAND_EQ || opcode == F_NULLISH_EQ) {
    parse_node_t *n = node_of(NODE_LOGICAL_ASSIGN, opcode, type);
    n->l.expr = lvalue;
    n->r.expr = value;
    return n;
  }
  return make_binary(opcode, value, lvalue, type);
}

static bool is_range_op(int64_t op) {
  return op == F_NN_RANGE || op == F_RN_RANGE || op == F_RR_RANGE || op == F_NR_RANGE ||
         op == F_NE_RANGE || op == F_RE_RANGE;
}

// A range with two bounds is a NODE_TERNARY: l is the first bound and r an inner node holding the
// opcode, the last bound and the value. A range open at the end is a NODE_BINARY with the opcode
// in the node itself.
static bool is_range_node(const parse_node_t *n) {
  if (n->kind == NODE_TERNARY) return is_range_op(n->r.expr->v.number);
  return n->kind == NODE_BINARY && (n->v.number == F_NE_RANGE || n->v.number == F_RE_RANGE);
}

// A range already turned into the target of an assignment: x[a..] and
// x[<a..] have become their ..<1 forms by then.
static bool is_range_lvalue_node(const parse_node_t *n) {
  if (n->kind != NODE_TERNARY) return false;
  int64_t op = n->r.expr->v.number;
  return op == F_NN_RANGE_LVALUE || op == F_RN_RANGE_LVALUE || op == F_RR_RANGE_LVALUE ||
         op == F_NR_RANGE_LVALUE;
}

// Like is_truth_value this depends on opcode order: the assignment instructions must be numbered
// from F_ADD_EQ to F_ASSIGN.
static bool is_assignment(const parse_node_t *n) {
  return (n->kind == NODE_BINARY && n->v.number >= F_ADD_EQ && n->v.number <= F_ASSIGN) ||
         n->kind == NODE_LOGICAL_ASSIGN;
}

// Converts the value under an index or range; `under` names what is above.
static parse_node_t *lvalue_below(parse_node_t *n, bool under_range) {
  if (is_range_node(n)) {
    yyerror(under_range ? "Can't do range lvalue of range lvalue."
                        : "Can't do indexed lvalue of range lvalue.");
    return n;
  }
  // An assignment may be indexed, as in (x = y)[a], and is left unconverted because its target is
  // already an lvalue. The target is looked up to reject one that is a range.
  if (is_assignment(n)) {
    parse_node_t *target = n->kind == NODE_LOGICAL_ASSIGN ? n->l.expr : n->r.expr;
    if (target && is_range_lvalue_node(target)) {
      yyerror("Illegal to have (x[a..b] <assign> y) to be the beginning of an lvalue");
    }
    return n;
  }
  return rule_lvalue(n);
}

// Turns an expression tree into an assignment target by changing opcodes in place, so the tree
// can't serve as a value afterwards. After an error the expression is returned, possibly half
// converted, so that callers have a node.
parse_node_t *rule_lvalue(parse_node_t *expr) {
  // A run-time type check has no meaning for a target, so the checked expression beneath it is
  // used.
  if (expr->kind == NODE_BINARY && expr->v.number == F_TYPE_CHECK) expr = expr->l.expr;
  switch (expr->kind) {
    case NODE_OP_ARG:
      switch (expr->v.number) {
        case F_LOCAL: expr->v.number = F_LOCAL_LVALUE; return expr;
        case F_REF: expr->v.number = F_REF_LVALUE; return expr;
        case F_GLOBAL: expr->v.number = F_GLOBAL_LVALUE; return expr;
      }
      break;
    case NODE_UNARY_ARG:
      if (expr->v.number == F_MEMBER) { expr->v.number = F_MEMBER_LVALUE; return expr; }
      if (expr->v.number == F_MAP_MEMBER) { expr->v.number = F_MAP_MEMBER_LVALUE; return expr; }
      break;
    case NODE_PARAMETER: expr->kind = NODE_PARAMETER_LVALUE; return expr;
    case NODE_BINARY:
      if (expr->v.number == F_INDEX || expr->v.number == F_RINDEX) {
        expr->v.number = expr->v.number == F_INDEX ? F_INDEX_LVALUE : F_RINDEX_LVALUE;
        // The container must become an lvalue as well. For m[i][j] the outer index is switched
        // first and this call then converts m[i], and through it m.
        expr->r.expr = lvalue_below(expr->r.expr, false);
        return expr;
      }
      if (expr->v.number == F_NE_RANGE || expr->v.number == F_RE_RANGE) {
        // x[a..] is x[a..<1]; x[<a..] is x[<a..<1].
        int op = expr->v.number == F_NE_RANGE ? F_NR_RANGE_LVALUE : F_RR_RANGE_LVALUE;
        parse_node_t *value = lvalue_below(expr->r.expr, true);
        // x[2..] becomes x[2..<1]: the 2 stays in l.expr, while the new inner node takes the
        // constant 1 as last bound and the converted x.
        parse_node_t *inner = make_binary(op, make_number_node(1), value, 0);
        expr->kind = NODE_TERNARY;
        expr->r.expr = inner;
        return expr;
      }
      if (is_assignment(expr)) {
        yyerror("Illegal lvalue, a possible lvalue is (x <assign> y)[a]");
        return expr;
      }
      break;
    case NODE_LOGICAL_ASSIGN:
      yyerror("Illegal lvalue, a possible lvalue is (x <assign> y)[a]");
      return expr;
    case NODE_TERNARY: {
      parse_node_t *inner = expr->r.expr;
      int64_t op = inner->v.number;
      // The result 0 means that the inner opcode is no range, and control then falls to the
      // general error below.
      int64_t to = op == F_NN_RANGE   ? F_NN_RANGE_LVALUE
                   : op == F_RN_RANGE ? F_RN_RANGE_LVALUE
                   : op == F_RR_RANGE ? F_RR_RANGE_LVALUE
                   : op == F_NR_RANGE ? F_NR_RANGE_LVALUE
                                      : 0;
      if (to) {
        inner->v.number = to;
        inner->r.expr = lvalue_below(inner->r.expr, true);
        return expr;
      }
      break;
    }
    default: break;
  }
  yyerror("Illegal lvalue");
  return expr;
}

// A name is resolved in a fixed order: local, global, function, simulated efun, efun. The first
// meaning found hides the later ones.
parse_node_t *rule_primary_expr_defined_name(ident_hash_elem_t *ihe) {
  if (ihe->dn.local_num != -1) {
    int slot = ihe->dn.local_num;
    uint16_t &t = type_of_locals_ptr[slot];
    t &= ~LOCAL_FLAG_UNUSED;
    if (current_function_context) current_function_context->num_locals++;
    // A reference parameter is read with its own instruction, F_REF, and the flag is removed from
    // the type so that type checks see just the declared type.
    if (t & LOCAL_FLAG_REF) return op_arg(F_REF, slot, t & ~LOCAL_FLAG_REF);
    return op_arg(F_LOCAL, slot, t);
  }
  if (ihe->dn.global_num != -1) {
    variable_t *var = global_variable(ihe->dn.global_num);
    if (var->type & MOD_HIDDEN) yyerror("Illegal to use private variable '%s'", ihe->name);
    if (current_function_context) current_function_context->bindable = 0x40;
    return op_arg(F_GLOBAL, ihe->dn.global_num, var->type & ~CT_MOD_MASK);
  }
  int kind = 0, index = 0;
  if (ihe->dn.function_num != -1) {
    kind = 2;
    index = ihe->dn.function_num;
  } else if (ihe->dn.simul_num != -1) {
    kind = 4;
    index = ihe->dn.simul_num;
  } else if (ihe->dn.efun_num != -1) {
    kind = 3;
    index = ihe->dn.efun_num;
  }
  if (kind) {
    if (kind != 3 && current_function_context) current_function_context->bindable = 0x40;
    // The low 8 bits hold the kind and the bits above them the index, so efun 5 becomes 5 * 256 +
    // 3 = 1283.
    return node_of(NODE_FUNCTIONAL, ((int64_t)index << 8) | kind, CT_FUNCTION);
  }
  return rule_primary_expr_identifier(ihe->name);
}

parse_node_t *rule_primary_expr_identifier(const char *name) {
  yyerror("Undefined variable '%s'", name);
  // Declaring the unknown name as a mixed local keeps later uses of it from repeating the error.
  // Without a free slot this is left out.
  if (max_num_locals < MAX_LOCAL_SLOTS) add_local_name(name, CT_MIXED, nullptr);
  return node_of(NODE_NUMBER, 0, CT_MIXED, false);
}

// The element at position i of an array literal, the rest of the literal
// and the index given back.
static parse_node_t *element_of_literal(parse_node_t *literal, int64_t i, parse_node_t *index) {
  // The elements are chained through r.expr, starting at the literal's own r.expr. i must already
  // be checked to lie within the literal, as the walk has no null test.
  parse_node_t *e = literal->r.expr;
  while (i--) e = e->r.expr;
  parse_node_t *kept = e->v.expr;
  // The chosen value is detached first; otherwise discarding the literal would take it along.
  e->v.expr = nullptr;
  discard_tree(literal);
  discard_node(index);
  return kept;
}

parse_node_t *rule_primary_expr_index(parse_node_t *value, parse_node_t *index) {
  // A constant index into a fixed literal is resolved now: ({ 10, 20, 30 })[1] becomes 20. An
  // index outside the literal is an error, after which an ordinary index node is built.
  if (is_fixed_array_literal(value) && is_number(index)) {
    int64_t i = index->v.number;
    if (i < 0 || i >= value->l.number) {
      yyerror("Illegal index to array constant.");
    } else {
      return element_of_literal(value, i, index);
    }
  }
  if (is_number(index) && index->v.number < 0) {
    yywarn("A negative constant in arr[x] no longer means indexing from the end.  Use arr[<x]");
  }
  // In an index node the index is the left child and the indexed value the right one, which is why
  // rule_lvalue goes on through r.expr.
  return type_index(make_binary(F_INDEX, index, value, CT_MIXED), false);
}

parse_node_t *rule_primary_expr_index_r(parse_node_t *value, parse_node_t *index) {
  if (is_fixed_array_literal(value) && is_number(index)) {
    int64_t n = value->l.number, i = index->v.number;
    // Counting from the end starts at 1. With three elements, <1 gives position 3 - 1 = 2, the
    // last, and <3 gives position 0; <0 is out of range.
    if (i < 1 || i > n) {
      yyerror("Illegal index to array constant.");
    } else {
      return element_of_literal(value, n - i, index);
    }
  }
  return type_index(make_binary(F_RINDEX, index, value, CT_MIXED), true);
}

static parse_node_t *range_node(int form, parse_node_t *value, parse_node_t *a, parse_node_t *b);

parse_node_t *rule_range(int form, parse_node_t *value, parse_node_t *a, parse_node_t *b) {
  if (form == 0 && !CONFIG_INT(CFG_OLD_RANGE_BEHAVIOR) && CONFIG_INT(CFG_WARN_OLD_RANGE_BEHAVIOR) &&
      (value->type & ~CT_MOD_MASK) != CT_MAPPING && is_number(b) && b->v.number < 0) {
    yywarn("A negative constant as the second element of arr[x..y] no longer means indexing from "
           "the end.  Use arr[x..<y]");
  }
  parse_node_t *n = range_node(form, value, a, b);
  // Types are checked against the bounds as written, since range_node may have left out b.
  type_range(n, value, a, b);
  return n;
}

static parse_node_t *range_node(int form, parse_node_t *value, parse_node_t *a, parse_node_t *b) {
  // A last bound of <1 means up to the final element, and <0 is treated alike, so the forms
  // counting b from the end drop it: x[2..<1] is built as x[2..]. A bound of <2 or more must be
  // kept.
  bool b_small = b && is_number(b) && b->v.number < 2;
  switch (form) {
    case 0: return make_range_node(F_NN_RANGE, value, a, b);
    case 1: return make_range_node(F_RN_RANGE, value, a, b);
    case 2: return b_small ? make_range_node(F_RE_RANGE, value, a, nullptr)
                           : make_range_node(F_RR_RANGE, value, a, b);
    case 3: return b_small ? make_range_node(F_NE_RANGE, value, a, nullptr)
                           : make_range_node(F_NR_RANGE, value, a, b);
    case 4: return make_range_node(F_NE_RANGE, value, a, nullptr);
    case 5: return make_range_node(F_RE_RANGE, value, a, nullptr);
    // The remaining form has no first bound, and the constant 0 takes its place.
    default:
      return b_small ? make_range_node(F_NE_RANGE, value, make_number_node(0), nullptr)
                     : make_range_node(F_NR_RANGE, value, make_number_node(0), b);
  }
}

parse_node_t *rule_expr_conditional(parse_node_t *cond, parse_node_t *a, parse_node_t *b) {
  // !c ? a : b is the same as c ? b : a, which saves the negation. The swap must happen before the
  // nodes are linked below.
  if (cond->kind == NODE_UNARY && cond->v.number == F_NOT) {
    cond = cond->r.expr;
    std::swap(a, b);
  }
  check_conditional(a, b);
  parse_node_t *n = node_of(NODE_IF, 0, a->type == b->type ? a->type : (uint16_t)CT_MIXED);
  n->v.expr = cond;
  n->l.expr = a;
  n->r.expr = b;
  return n;
}

parse_node_t *rule_expr_nullish(parse_node_t *l, parse_node_t *r) {
  parse_node_t *n = node_of(NODE_NULLISH, 0, CT_MIXED);
  n->l.expr = l;
  n->r.expr = r;
  return n;
}

parse_node_t *rule_expr_land_lor(int op, parse_node_t *l, parse_node_t *r) {
  // In a && b && c the left side is already a && b with the same operator. It is relabelled as a
  // link, marking the chain as one run. In a && b || c the operators differ and the inner node
  // keeps its kind.
  if (l->kind == NODE_AND_OR && l->v.number == op) l->kind = NODE_BRANCH_LINK;
  parse_node_t *n = node_of(NODE_AND_OR, op, l->type == r->type ? l->type : (uint16_t)CT_MIXED);
  n->l.expr = l;
  n->r.expr = r;
  return n;
}

parse_node_t *rule_expr_or(parse_node_t *l, parse_node_t *r) { return bitwise(F_OR, "|", l, r); }
parse_node_t *rule_expr_and(parse_node_t *l, parse_node_t *r) { return bitwise(F_AND, "&", l, r); }

parse_node_t *rule_expr_eq_ne(int op, parse_node_t *l, parse_node_t *r) {
  check_eq_ne(op, l, r);
  if (op == F_EQ) {
    // x == 0 is the same test as !x and needs no constant. The comparison is type-checked above,
    // while both operands are still at hand.
    if (is_constant_zero(l)) return make_unary(F_NOT, r, CT_INT);
    if (is_constant_zero(r)) return make_unary(F_NOT, l, CT_INT);
  }
  return make_binary(op, l, r, CT_INT);
}

parse_node_t *rule_expr_order(int op, parse_node_t *l, parse_node_t *r) {
  check_order(op, l, r);
  return make_binary(op, l, r, CT_INT);
}

parse_node_t *rule_expr_lt(parse_node_t *l, parse_node_t *r) {
  check_order(F_LT, l, r);
  return make_binary(F_LT, l, r, CT_INT);
}

parse_node_t *rule_expr_add(parse_node_t *l, parse_node_t *r) {
  // The type is worked out before folding because the folds below overwrite l.
  uint16_t type = add_type(l, r);
  if (is_number(l) && is_number(r)) {
    l->v.number = wrap_add(l->v.number, r->v.number);
    l->r.number = 0;
    return l;
  }
  if ((is_number(l) || is_real(l)) && (is_number(r) || is_real(r))) {
    double a = is_real(l) ? l->v.real : (double)l->v.number;
    double b = is_real(r) ? r->v.real : (double)r->v.number;
    return fold_real(l, a + b);
  }
  if (l->kind == NODE_STRING && r->kind == NODE_STRING) {
    // Cut as adjacent literals are: the start of the whole text.  A left text
    // that reached the bound keeps its own cut, which may have dropped part
    // of a character that the right text must not follow.
    if (l->r.number == kMarkAtStringBound) {
      free_prog_string((int)r->v.number);
      return l;
    }
    // The text is copied out before the two table entries are released, since the views refer to
    // the table's storage.
    std::string joined(prog_string_view((int)l->v.number));
    joined += prog_string_view((int)r->v.number);
    int hi = (int)std::max(l->v.number, r->v.number), lo = (int)std::min(l->v.number, r->v.number);
    free_prog_string(hi);
    free_prog_string(lo);
    l->v.number = store_prog_string(joined);
    // The joined text counts as cut if the right part was, or if the sum reaches the limit; later
    // additions then leave it unchanged.
    if (r->r.number == kMarkAtStringBound || joined.size() >= max_string_length()) l->r.number = kMarkAtStringBound;
    return l;
  }
  // Adding 0 changes no int, but turns a real -0.0 into 0.0.
  if (is_constant_zero(l) && r->type == CT_INT) return r;
  if (is_constant_zero(r) && l->type == CT_INT) return l;
  // Moves a constant to the right, where order makes no difference. A string must keep its place,
  // as 1 + "a" and "a" + 1 differ, and a mixed value may turn out to be a string.
  if (is_number(l) && r->type != CT_MIXED && r->type != CT_STRING) std::swap(l, r);
  return make_binary(F_ADD, l, r, type);
}

parse_node_t *rule_expr_sub(parse_node_t *l, parse_node_t *r) {
  uint16_t type = sub_type(l, r);
  if (is_number(l) && is_number(r)) {
    l->v.number = wrap_sub(l->v.number, r->v.number);
    // Without this, the mark of 9223372036854775808 would survive in 9223372036854775808 - 1, and
    // negating that result would wrongly give the minimum.
    l->r.number = 0;
    return l;
  }
  if ((is_number(l) || is_real(l)) && (is_number(r) || is_real(r))) {
    double a = is_real(l) ? l->v.real : (double)l->v.number;
    double b = is_real(r) ? r->v.real : (double)r->v.number;
    return fold_real(l, a - b);
  }
  // 0 - x is -x for an int; for a real 0.0 the one gives 0.0, the other -0.0.
  if (is_constant_zero(l) && r->type == CT_INT) return make_unary(F_NEGATE, r, r->type);
  // Unlike adding 0, subtracting it is harmless for reals too: -0.0 - 0 stays -0.0.
  if (is_constant_zero(r)) return l;
  return make_binary(F_SUBTRACT, l, r, type);
}

parse_node_t *rule_expr_mul(parse_node_t *l, parse_node_t *r) {
  uint16_t type = mul_type(l, r);
  if (is_number(l) && is_number(r)) {
    l->v.number = wrap_mul(l->v.number, r->v.number);
    l->r.number = 0;
    return l;
  }
  if ((is_number(l) || is_real(l)) && (is_number(r) || is_real(r))) {
    double a = is_real(l) ? l->v.real : (double)l->v.number;
    double b = is_real(r) ? r->v.real : (double)r->v.number;
    return fold_real(l, a * b);
  }
  // Multiplication gives the same result in either order, so the constant moves to the right
  // without the type test that rule_expr_add needs.
  if (is_number(l)) std::swap(l, r);
  return make_binary(F_MULTIPLY, l, r, type);
}

parse_node_t *rule_expr_div(parse_node_t *l, parse_node_t *r) {
  uint16_t type = div_type(l, r);
  if ((is_number(l) || is_real(l)) && (is_number(r) || is_real(r))) {
    // Covers the integer 0 as well as 0.0 and -0.0, which compare equal. After the error the left
    // operand stands in for the quotient.
    bool zero = is_number(r) ? r->v.number == 0 : r->v.real == 0.0;
    if (zero) {
      yyerror("Divide by zero in constant");
      return l;
    }
    if (is_number(l) && is_number(r)) {
      // 64-bit wrap-around: the minimum divided by -1 stays the minimum.
      l->v.number = r->v.number == -1 ? wrap_sub(0, l->v.number) : l->v.number / r->v.number;
      l->r.number = 0;
      return l;
    }
    double a = is_real(l) ? l->v.real : (double)l->v.number;
    double b = is_real(r) ? r->v.real : (double)r->v.number;
    return fold_real(l, a / b);
  }
  return make_binary(F_DIVIDE, l, r, type);
}

parse_node_t *rule_expr_not(parse_node_t *e) {
  if (is_number(e)) {
    e->v.number = !e->v.number;
    // The constant 0 is typed mixed and 1 int: !5 gives 0 of type mixed, !0 gives 1 of type int.
    e->type = e->v.number ? CT_INT : CT_MIXED;
    e->r.number = 0;
    return e;
  }
  return make_unary(F_NOT, e, CT_INT);
}

parse_node_t *rule_expr_compl(parse_node_t *e) {
  check_compl(e);
  if (is_number(e)) {
    e->v.number = ~e->v.number;
    e->r.number = 0;
    return e;
  }
  return make_unary(F_COMPL, e, CT_INT);
}

parse_node_t *rule_expr_negate(parse_node_t *e) {
  if (is_real(e)) {
    e->v.real = -e->v.real;
    return e;
  }
  if (is_number(e)) {
    // The literal 9223372036854775808 saturates when read; negated it is
    // exactly the minimum.
    e->v.number = e->r.number == kMarkTwoToThe63 ? INT64_MIN : wrap_sub(0, e->v.number);
    e->r.number = 0;
    return e;
  }
  return make_unary(F_NEGATE, e, negate_type(e));
}

// A cast changes only the type the compiler works with; it adds no node and converts nothing at
// run time.
parse_node_t *rule_expr_cast(int type, parse_node_t *e) {
  e->type = (uint16_t)type;
  return e;
}

parse_node_t *rule_inc_dec(int token_value, bool prefix, parse_node_t *lvalue) {
  int op = token_value == '+' ? (prefix ? F_PRE_INC : F_POST_INC)
                              : (prefix ? F_PRE_DEC : F_POST_DEC);
  return make_unary(op, lvalue, inc_dec_type(op, lvalue));
}

parse_node_t *rule_comma(parse_node_t *l, parse_node_t *r) {
  parse_node_t *n = make_seq(pop_value(l), r);
  // The value of the left side is dropped, so the pair has the type of the right side.
  n->type = r->type;
  return n;
}

parse_node_t *rule_special(int kind, parse_node_t *body) {
  parse_node_t *n = node_of((int16_t)kind, 0, CT_MIXED);
  n->r.expr = body;
  return n;
}

parse_node_t *rule_expr_or_paren(parse_node_t *expr) { return insert_pop_value(expr); }

// These elements are chained through r.expr like arguments, but no count is kept in the first one;
// lvalue_list_header counts them.
parse_node_t *rule_lvalue_list(parse_node_t *lvalue, parse_node_t *rest) {
  parse_node_t *e = new_node_no_line();
  e->kind = 0;
  e->type = 0;
  e->v.number = 0;
  e->l.expr = lvalue;
  e->r.expr = rest;
  return e;
}

static parse_node_t *lvalue_list_header(parse_node_t *first, int *count) {
  *count = 0;
  for (parse_node_t *e = first; e; e = e->r.expr) ++*count;
  // The instruction reserves its result slots from a one-byte count.
  if (*count > 255) yyerror("Too many result variables (limit 255)");
  parse_node_t *h = node_of(0, *count, 0, false);
  h->r.expr = first;
  return h;
}

parse_node_t *rule_sscanf(parse_node_t *s, parse_node_t *fmt, parse_node_t *lvalues) {
  int count;
  parse_node_t *header = lvalue_list_header(lvalues, &count);
  // For the BYTE node kinds the type field carries the number of result variables. The real result
  // type, int, is on the outer NODE_LVALUE_EFUN.
  parse_node_t *call = make_binary(F_SSCANF, s, fmt, (uint16_t)(count & 0xFF));
  call->kind = NODE_BINARY_BYTE;
  parse_node_t *n = node_of(NODE_LVALUE_EFUN, 0, CT_INT);
  n->l.expr = call;
  n->r.expr = header;
  return n;
}

parse_node_t *rule_parse_command(parse_node_t *s, parse_node_t *env, parse_node_t *pattern,
                                 parse_node_t *lvalues) {
  int count;
  parse_node_t *header = lvalue_list_header(lvalues, &count);
  // The four operands are nested: s on the left, and env with pattern in an inner node on the
  // right. The count is put in the type field of both nodes.
  parse_node_t *inner = make_binary(F_PARSE_COMMAND, env, pattern, (uint16_t)(count & 0xFF));
  parse_node_t *call = node_of(NODE_TERNARY_BYTE, 0, (uint16_t)(count & 0xFF));
  call->l.expr = s;
  call->r.expr = inner;
  parse_node_t *n = node_of(NODE_LVALUE_EFUN, 0, CT_INT);
  n->l.expr = call;
  n->r.expr = header;
  return n;
}

static parse_node_t *map_member(int op, parse_node_t *value, const char *name) {
  parse_node_t *n = node_of(NODE_UNARY_ARG, op, CT_MIXED);
  n->l.number = store_prog_string(name);
  n->r.expr = value;
  return n;
}

static parse_node_t *class_member(parse_node_t *value, int index, uint16_t type) {
  parse_node_t *n = node_of(NODE_UNARY_ARG, F_MEMBER, type);
  n->l.number = index;
  n->r.expr = value;
  return n;
}

parse_node_t *rule_member(parse_node_t *value, const char *name, bool arrow) {
  uint16_t t = value->type;
  if (t == CT_MIXED) {
    uint16_t member_type = CT_MIXED;
    // For a mixed value the name alone decides: if a class has such a member, its index and type
    // are used, otherwise the access is a lookup by key. Declaring a class can therefore change
    // how a mixed value is accessed.
    int index = lookup_any_class_member_soft(name, &member_type);
    if (index >= 0) return class_member(value, index, member_type);
    return map_member(F_MAP_MEMBER, value, name);
  }
  if ((t & CT_CLASS) && !(t & CT_ARRAY)) {
    uint16_t member_type = CT_MIXED;
    // The low seven bits of a class type are the class number that rule_class_type put there.
    int index = lookup_class_member(t & 0x7F, name, &member_type);
    return class_member(value, index, member_type);
  }
  if (arrow) {
    yyerror("Left argument of -> is not a class");
    return node_of(NODE_NUMBER, 0, CT_MIXED, false);
  }
  return map_member(F_MAP_MEMBER, value, name);
}

class_header_t rule_class_header(const char *name) {
  class_header_t h = {nullptr, store_prog_string(name)};
  const char *shared = area_rows<const char *>(AREA_STRINGS)[h.classname_index];
  ident_hash_elem_t *ihe = find_or_add_ident(shared, 1);
  if (ihe->dn.class_num == -1) {
    // A new class takes the next free number. Numbers must stay within 0 to 127 because
    // rule_member reads back seven bits.
    int number = area_count<class_def_t>(AREA_CLASSES);
    if (number > 127) yyerror("Too many classes, max is %d.\n", 128);
    ihe->sem_value++;
    ihe->dn.class_num = (int16_t)number;
  } else {
    // A non-null ihe tells the caller that the class name already had a number; for a new class it
    // stays null.
    h.ihe = ihe;
  }
  return h;
}

// The members are collected as local names, sharing the table that functions use for their
// variables.
void rule_class_member(int star, const char *name) {
  if ((current_type & 0xFFFF) == CT_VOID && !star) yyerror("Illegal to declare class member of type void.");
  add_local_name(name, current_type | star, nullptr);
}

int rule_class_type(const char *name) {
  ident_hash_elem_t *ihe = lookup_ident(name);
  if (!ihe || ihe->dn.class_num == -1) {
    yyerror("Undefined class '%s'", name);
    return CT_MIXED;
  }
  return CT_CLASS | ihe->dn.class_num;
}

parse_node_t *rule_optional_member(parse_node_t *value, const char *name) {
  return map_member(F_MAP_MEMBER_OPTIONAL, value, name);
}

parse_node_t *rule_optional_index(parse_node_t *value, parse_node_t *index) {
  return make_binary(F_MAP_INDEX_OPTIONAL, index, value, CT_MIXED);
}

// ------------------------------------------------------------- lists and calls

parse_node_t *rule_list_start(parse_node_t *expr, bool spread) {
  // A list element keeps its value in v, the next element in r and the spread mark in type. The
  // head also has the element count in kind and the last element in l, which at first is the head
  // itself.
  parse_node_t *e = new_node_no_line();
  e->kind = 1;
  e->type = spread ? 1 : 0;
  e->v.expr = expr;
  e->l.expr = e;
  e->r.expr = nullptr;
  return e;
}

parse_node_t *rule_list_append(parse_node_t *list, parse_node_t *element, bool) {
  // The head's pointer to the last element makes appending take constant time. The new element
  // gives up its own count of 1, so that just the head carries one.
  list->l.expr->r.expr = element;
  list->l.expr = element;
  list->kind++;
  element->kind = 0;
  return list;
}

// A list is read past the count an instruction holds, since one that is
// folded away (the size of a literal, a constant index into one) never
// reaches the code, and generation refuses the others.  The parse stops at
// twice that count: the plainest list, two nodes of 40 bytes for each value,
// then holds at most 10 MiB, however long the rest of the file.
constexpr int64_t kMaxListValues = 2 * 65536;

bool rule_list_past_bound(const parse_node_t *list, int per_element) {
  // A mapping entry counts as two values with per_element 2, so 65536 pairs are still accepted and
  // one more is not. The product is taken in 64 bits so that it cannot overflow.
  if ((int64_t)count_list(list) * per_element <= kMaxListValues) return false;
  yyerror("too many elements in aggregate/argument list, near line %i", current_running_line());
  return true;
}

parse_node_t *rule_assoc_pair(parse_node_t *key, parse_node_t *value) {
  return make_seq(key, value);
}

parse_node_t *rule_array_literal(parse_node_t *list) {
  parse_node_t *n = node_of(NODE_CALL_COUNT, F_AGGREGATE, CT_ARRAY | CT_MIXED);
  n->l.number = count_list(list);
  n->r.expr = list;
  return n;
}

parse_node_t *rule_mapping_literal(parse_node_t *list) {
  parse_node_t *n = node_of(NODE_CALL_COUNT, F_AGGREGATE_ASSOC, CT_MAPPING);
  // The instruction counts keys and values separately: three pairs give 6.
  n->l.number = 2 * count_list(list);
  n->r.expr = list;
  return n;
}

// The returned state must be handed to rule_call_close of the same call. Calls nest, so each one
// keeps its own copy.
call_open_t rule_call_open() {
  call_open_t saved = {context, num_refs};
  context |= CTX_ARG_LIST;
  return saved;
}

parse_node_t *rule_call_close(call_open_t saved, parse_node_t *call) {
  // The saved state is restored before the early return, so it is also correct when there is no
  // call node.
  context = (int)saved.saved_context;
  int made = num_refs;
  num_refs = (int)saved.saved_refs;
  if (!call || made == 0) return call;
  // Every reference must be an argument of this call itself.
  parse_node_t *args = (call->kind == NODE_EFUN || call->kind == NODE_CALL_FUNCTION) ? call->r.expr : nullptr;
  int direct = 0;
  // Only an argument that is itself a reference counts. One buried deeper in an argument's
  // expression leaves direct below made and is refused.
  for (parse_node_t *e = args; e; e = e->r.expr) {
    parse_node_t *v = e->v.expr;
    if (v && v->kind == NODE_UNARY_ARG && v->v.number == F_MAKE_REF) direct++;
  }
  if (direct != made) yyerror("Illegal use of ref");
  // The call is wrapped so that its references are released after it, with their number in
  // l.number. The wrapper takes over the type of the call.
  parse_node_t *n = node_of(NODE_UNARY_ARG, F_KILL_REFS, call->type);
  n->l.number = made;
  n->r.expr = call;
  return n;
}

parse_node_t *rule_ref(parse_node_t *lvalue) {
  if (!(context & CTX_ARG_LIST)) yyerror("ref illegal outside function argument list");
  num_refs++;
  // The opcode of the target is found according to the node's shape; for a range it sits in the
  // inner node. A shape not listed leaves 0 and is reported as unknown.
  int64_t op = 0;
  switch (lvalue->kind) {
    case NODE_PARAMETER_LVALUE: op = F_LOCAL_LVALUE; break;
    case NODE_OP_ARG:
    case NODE_UNARY_ARG:
    case NODE_BINARY: op = lvalue->v.number; break;
    case NODE_TERNARY: op = lvalue->r.expr->v.number; break;
  }
  switch (op) {
    case F_LOCAL_LVALUE: case F_REF_LVALUE: case F_GLOBAL_LVALUE: case F_MEMBER_LVALUE:
    case F_MAP_MEMBER_LVALUE: case F_INDEX_LVALUE: case F_RINDEX_LVALUE:
      break;
    case F_NN_RANGE_LVALUE: case F_RN_RANGE_LVALUE: case F_RR_RANGE_LVALUE: case F_NR_RANGE_LVALUE:
      yyerror("Illegal to make reference to range");
      break;
    default:
      yyerror("unknown lvalue kind");
      break;
  }
  parse_node_t *n = node_of(NODE_UNARY_ARG, F_MAKE_REF, CT_MIXED);
  n->l.number = op;
  n->r.expr = lvalue;
  return n;
}

parse_node_t *rule_parameter(int64_t number) { return node_of(NODE_PARAMETER, number, CT_MIXED); }

static parse_node_t *efun_call(int row, parse_node_t *args) { return validate_efun_call(row, args); }

static parse_node_t *call_function(int num, parse_node_t *args) {
  // A function pointer that calls a function of this program is marked the same way as one that
  // uses its global variables.
  if (current_function_context) current_function_context->bindable = 0x40;
  compiler_temp_t *def = function_def(num);
  int type = validate_function_call(num, args);
  // A function declared without a type may return anything.
  if (def->prog || type == CT_UNKNOWN) type = CT_MIXED;
  parse_node_t *n = node_of(NODE_CALL_FUNCTION, F_CALL_FUNCTION_BY_ADDRESS, (uint16_t)type);
  n->l.number = num;
  n->r.expr = args;
  return n;
}

static parse_node_t *call_undefined(const char *name, parse_node_t *args) {
  // While types are checked an unknown function is an error. Otherwise it is entered as undefined,
  // which gives the call a function index to refer to.
  if (exact_types) {
    yyerror("Undefined function %s", name);
    return node_of(NODE_NUMBER, 0, CT_MIXED, false);
  }
  int num = define_new_function(name, 0, 0, MOD_PUBLIC | FN_UNDEFINED, CT_MIXED);
  if (num < 0) return node_of(NODE_NUMBER, 0, CT_MIXED, false);
  parse_node_t *n = call_function(num, args);
  n->type = CT_MIXED;
  return n;
}

// A call of simulated efun `index`, typed by its declared return type.
static parse_node_t *call_simul_efun_node(int index, parse_node_t *args) {
  uint16_t type = CT_MIXED;
  // The type stays mixed if the index lies past the table or the entry has no function.
  if (index < num_simul_efun && simuls[index].func) type = simuls[index].func->type & ~CT_MOD_MASK;
  parse_node_t *n = node_of(NODE_CALL_FUNCTION, F_SIMUL_EFUN, type);
  n->l.number = index;
  n->r.expr = args;
  return n;
}

parse_node_t *rule_call_defined_name(ident_hash_elem_t *ihe, parse_node_t *args) {
  // A variable holding a function value is called through evaluate.
  if (ihe->dn.local_num != -1 &&
      (type_of_locals_ptr[ihe->dn.local_num] & ~(LOCAL_FLAG_UNUSED | LOCAL_FLAG_REF)) == CT_FUNCTION) {
    return rule_call_function_value(rule_primary_expr_defined_name(ihe), args);
  }
  // A global counts only if no local has the name. A variable that does not hold a function type
  // does not hide a function here, so with int foo declared, foo() still calls the function foo.
  if (ihe->dn.local_num == -1 && ihe->dn.global_num != -1 &&
      (global_variable(ihe->dn.global_num)->type & ~CT_MOD_MASK) == CT_FUNCTION) {
    return rule_call_function_value(rule_primary_expr_defined_name(ihe), args);
  }
  if (ihe->dn.function_num != -1) return call_function(ihe->dn.function_num, args);
  if (ihe->dn.simul_num != -1) return call_simul_efun_node(ihe->dn.simul_num, args);
  if (ihe->dn.efun_num != -1) return efun_call(ihe->dn.efun_num, args);
  return call_undefined(ihe->name, args);
}

int rule_efun_override(const char *name) {
  ident_hash_elem_t *ihe = lookup_ident(name);
  // new is handled before the table test because it need not have an efun number under that name.
  if (std::strcmp(name, "new") == 0) {
    check_valid_override(name);
    return new_efun;
  }
  if (!ihe || ihe->dn.efun_num == -1) {
    yyerror("Unknown efun: %s", name);
    return -1;
  }
  check_valid_override(name);
  return ihe->dn.efun_num;
}

parse_node_t *rule_call_efun(int row, parse_node_t *args) {
  // A negative row is the failure result of rule_efun_override, already reported there; the call
  // becomes a constant 0.
  if (row < 0) return node_of(NODE_NUMBER, 0, CT_MIXED, false);
  return efun_call(row, args);
}

parse_node_t *rule_call_identifier(const char *name, parse_node_t *args) {
  if (ident_hash_elem_t *ihe = lookup_ident(name)) return rule_call_defined_name(ihe, args);
  return call_undefined(name, args);
}

// The argument list first, second (may be null) and then args.
static parse_node_t *prepend_arguments(parse_node_t *first, parse_node_t *second, parse_node_t *args) {
  parse_node_t *list = rule_list_start(first, false);
  if (second) list = rule_list_append(list, rule_list_start(second, false), false);
  if (args) {
    // The count and the last element are read before the old head is turned into an ordinary
    // element. Two arguments joined behind a target and a name give 2 + 2 = 4.
    int count = args->kind;
    parse_node_t *last = args->l.expr;
    list->l.expr->r.expr = args;
    args->kind = 0;
    args->l.expr = nullptr;
    list->l.expr = last;
    list->kind += count;
  }
  return list;
}

parse_node_t *rule_call_other(parse_node_t *target, const char *name, parse_node_t *args) {
  parse_node_t *fname = node_of(NODE_STRING, store_prog_string(name), CT_STRING, false);
  // A simulated efun named call_other takes over the arrow.
  ident_hash_elem_t *simul = lookup_ident("call_other");
  if (simul && simul->dn.simul_num != -1) {
    return call_simul_efun_node(simul->dn.simul_num, prepend_arguments(target, fname, args));
  }
  parse_node_t *call = efun_call(arrow_efun, prepend_arguments(target, fname, args));
  // The function called is found at run time, so nothing is known of its return type.
  call->type = CT_MIXED;
  return call;
}

parse_node_t *rule_call_function_value(parse_node_t *fn, parse_node_t *args) {
  parse_node_t *call = efun_call(evaluate_efun, prepend_arguments(fn, nullptr, args));
  call->type = CT_MIXED;
  return call;
}

int64_t rule_constant_binary(int op, int64_t a, int64_t b) {
  switch (op) {
    case F_LE: return a <= b;
    case F_GE: return a >= b;
    case F_GT: return a > b;
    // The shift count is taken modulo 64, so a shift by 65 shifts by 1; a larger count would be
    // undefined in C++. Shifting the unsigned value avoids signed overflow.
    case F_LSH: return (int64_t)((uint64_t)a << (b & 63));
    case F_RSH: return a >> (b & 63);
    case F_ADD: return wrap_add(a, b);
    case F_SUBTRACT: return wrap_sub(a, b);
    case F_MULTIPLY: return wrap_mul(a, b);
    case F_DIVIDE:
      if (b == 0) { yyerror("Division by zero"); return 0; }
      // The minimum divided by -1 does not fit in 64 bits and may trap, so it is computed as a
      // wrapping negation. The remainder below has the same problem and is always 0 for -1.
      return b == -1 ? wrap_sub(0, a) : a / b;
    case F_MOD:
      if (b == 0) { yyerror("Modulo by zero"); return 0; }
      return b == -1 ? 0 : a % b;
  }
  return 0;
}
