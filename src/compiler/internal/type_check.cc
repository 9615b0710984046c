// Type compatibility, promotions and call checking.
#include "compiler/internal/type_check.h"

#include <cstring>
#include <string>

#include "base/internal/checked_int.h"
#include "base/internal/rc.h"
#include "compiler/internal/compiler.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/identifiers.h"
#include "compiler/internal/inheritance.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/trees.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/program.h"

namespace {

// Indexed by base code 0-10; bit k stands for code k.
constexpr uint16_t kCompatible[11] = {0x000, 0xFFF, 0x01E, 0x01A, 0x212, 0x022,
                                      0x042, 0x082, 0x102, 0x212, 0x402};

// Drops the modifier bits and keeps 16 bits, so the relations below compare bare types.
int stripped(int t) { return t & ~CT_MOD_MASK & 0xFFFF; }
bool is_array(int t) { return t & CT_ARRAY; }
// An array of a class carries both bits and counts as an array, hence the array test first.
bool is_class(int t) { return !is_array(t) && (t & CT_CLASS); }

// Steps shared by both relations; -1 when the base-code table decides.
int structural(int t, int target) {
  // The order matters: plain mixed matches anything, an array of mixed matches any array but no
  // scalar, and other arrays and classes must be equal. What is left for -1 has neither bit set
  // and can index the table.
  if (t == CT_MIXED || target == CT_MIXED) return 1;
  if (t == (CT_ARRAY | CT_MIXED)) return is_array(target);
  if (target == (CT_ARRAY | CT_MIXED)) return is_array(t);
  if (is_class(t) || is_class(target)) return t == target;
  if (is_array(t) || is_array(target)) return t == target;
  return -1;
}

// Guards the index into kCompatible and the shift by a type code; the relations answer false after
// the error.
bool base_code_ok(int t) {
  if (t <= CT_BUFFER) return true;
  yyerror("internal compiler error: unknown type %d in a type comparison", t);
  return false;
}

// Unlike make_number_node, the caller chooses the type, so a 0 can be typed int, as add_type_check
// needs for its type code.
parse_node_t *number_node(int64_t v, uint16_t type) {
  parse_node_t *n = new_node_no_line();
  n->kind = NODE_NUMBER;
  n->type = type;
  n->v.number = v;
  n->l.expr = n->r.expr = nullptr;
  return n;
}

// In a list's first element, kind is the length and l points at the last element, here the element
// itself. Type 0 marks it as not spread.
parse_node_t *one_element_list(parse_node_t *expr) {
  parse_node_t *e = new_node_no_line();
  e->kind = 1;
  e->type = 0;
  e->v.expr = expr;
  e->l.expr = e;
  e->r.expr = nullptr;
  return e;
}

// A call of the hidden efun at predefs row with expr as its one argument.
parse_node_t *wrap_in_efun(int row, parse_node_t *expr, uint16_t type) {
  parse_node_t *n = new_node();
  n->kind = NODE_EFUN;
  n->type = type;
  n->v.number = predefs[row].token;
  n->l.number = 1;
  n->r.expr = one_element_list(expr);
  return n;
}

// The list ends at the first 0.
bool list_has(const int *list, int type) {
  for (; *list; list++) {
    if (*list == type) return true;
  }
  return false;
}

// The declared argument types of a function definition, or null when none
// were recorded (untyped, or its program compiled without keeping types).
const uint16_t *declared_argument_types(const compiler_temp_t *def) {
  if (def->prog) {
    const program_t *prog = def->prog;
    if (!prog->type_start || !prog->argument_types) return nullptr;
    // The position of func in its program's function table selects the entry; 0xFFFF there means
    // no types were kept. For the program being compiled, a negative start says the same.
    uint16_t start = prog->type_start[def->func - prog->function_table];
    return start == 0xFFFF ? nullptr : &prog->argument_types[start];
  }
  int32_t start = area_rows<int32_t>(AREA_ARG_TYPE_START)[def->index];
  return start < 0 ? nullptr : &area_rows<uint16_t>(AREA_ARG_TYPES)[start];
}

}  // namespace

// Directional: row t must have the bit of target. Code 2 against target 3 passes, since 0x01E has
// bit 3, but code 3 against target 2 fails, since 0x01A lacks bit 2.
bool compatible_types(int t, int target) {
  t = stripped(t);
  target = stripped(target);
  int s = structural(t, target);
  if (s >= 0) return s;
  if (!base_code_ok(t) || !base_code_ok(target)) return false;
  return kCompatible[t] & (1 << target);
}

// Symmetric, unlike compatible_types: a match in either direction is enough, so codes 2 and 3
// agree in both orders. Under the old type behaviour everything passes.
bool compatible_types2(int t1, int t2) {
  if (CONFIG_INT(CFG_OLD_TYPE_BEHAVIOR)) return true;
  t1 = stripped(t1);
  t2 = stripped(t2);
  int s = structural(t1, t2);
  if (s < 0) s = structural(t2, t1);
  if (s >= 0) return s;
  if (!base_code_ok(t1) || !base_code_ok(t2)) return false;
  return (kCompatible[t1] & (1 << t2)) || (kCompatible[t2] & (1 << t1));
}

void type_error(const char *message, int type) {
  std::string text = std::string(message) + ": \"" + get_type_name(type) + "\"";
  if (text.size() > 511) text.resize(511);
  // The text goes through "%s" so that a percent sign in it is not taken as a format directive.
  yyerror("%s", text.c_str());
}

// A literal is converted in place, anything else at run time by a hidden efun call. Integers
// beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
parse_node_t *promote_to_float(parse_node_t *expr) {
  if (expr->kind == NODE_NUMBER) {
    expr->kind = NODE_REAL;
    expr->v.real = (double)expr->v.number;
    expr->type = CT_FLOAT;
    return expr;
  }
  return wrap_in_efun(to_float_efun, expr, CT_FLOAT);
}

parse_node_t *promote_to_int(parse_node_t *expr) {
  if (expr->kind == NODE_REAL) {
    expr->kind = NODE_NUMBER;
    expr->v.number = real_to_int(expr->v.real);
    expr->type = CT_INT;
    return expr;
  }
  return wrap_in_efun(to_int_efun, expr, CT_INT);
}

// Wraps expr in a run-time check whose node carries the checked type, so later compile-time checks
// see that type. The right operand is the run-time code, which ctype_to_etype derives from the
// compile-time one. Void and unknown give nothing to test, so expr comes back as it was.
parse_node_t *add_type_check(parse_node_t *expr, int type) {
  type = stripped(type);
  if (type == CT_VOID || type == CT_UNKNOWN) return expr;
  parse_node_t *n = new_node();
  n->kind = NODE_BINARY;
  n->v.number = F_TYPE_CHECK;
  n->type = (uint16_t)type;
  n->l.expr = expr;
  n->r.expr = number_node(ctype_to_etype(type), CT_INT);
  return n;
}

parse_node_t *do_promotions(parse_node_t *expr, int type) {
  type = stripped(type);
  int et = stripped(expr->type);
  if (type == CT_FLOAT) {
    // Tested by kind because the literal 0 is typed mixed and would miss the CT_INT test on the
    // next line.
    if (expr->kind == NODE_NUMBER) return promote_to_float(expr);
    if (et == CT_INT) return promote_to_float(expr);
  } else if (type == CT_INT) {
    if (et == CT_FLOAT) return promote_to_int(expr);
  } else if (type == CT_BUFFER) {
    if (et == CT_STRING || is_array(et)) return wrap_in_efun(to_buffer_efun, expr, CT_BUFFER);
  } else if (type == CT_MIXED) {
    return expr;
  }
  // Reached when no conversion applied. Under strict types a remaining mismatch, including a mixed
  // expression, is left to a run-time check.
  if (type != et && (pragmas & PRAGMA_STRICT_TYPES)) return add_type_check(expr, type);
  return expr;
}

parse_node_t *validate_efun_call(int row, parse_node_t *args) {
  // A negative row names no efun; a 0 typed mixed lets the compile go on without further type
  // complaints.
  if (row < 0) return number_node(0, CT_MIXED);
  const keyword_t &k = predefs[row];
  int count = args ? args->kind : 0;
  int spread = 0;
  for (parse_node_t *e = args; e; e = e->r.expr) spread += e->type != 0;

  // The size of a literal with known length is folded, but its effects still run: sizeof(({ f(), 2
  // })) becomes a sequence of the popped call and the number 2.
  if (k.token == EFUN_sizeof && count == 1 && !spread && is_fixed_array_literal(args->v.expr)) {
    parse_node_t *literal = args->v.expr;
    int64_t n = literal->l.number;
    parse_node_t *value = number_node(n, n ? CT_INT : CT_MIXED);
    parse_node_t *effects = throw_away_call(literal->r.expr);
    if (!effects) {
      // Given back only when no effects remain, since a tree of effects is built from the
      // literal's own nodes.
      discard_tree(literal);
      return value;
    }
    parse_node_t *seq = make_seq(effects, value);
    seq->type = CT_INT;
    return seq;
  }
  if (spread && k.max_args != -1) {
    yyerror("Illegal to pass variable number of arguments to non-varargs efun '%s'.", k.word);
  }
  // A default fills in exactly one missing argument. With a spread the real count is unknown, so
  // none is added.
  if (!spread && k.Default != DEFAULT_NONE && k.min_args == count + 1) {
    parse_node_t *extra;
    if (k.Default == DEFAULT_THIS_OBJECT) {
      extra = new_node();
      extra->kind = NODE_EFUN;
      extra->type = CT_MIXED;
      extra->v.number = predefs[this_efun].token;
      extra->l.number = 0;
      extra->r.expr = nullptr;
    } else {
      extra = number_node(k.Default, k.Default ? CT_INT : CT_MIXED);
    }
    parse_node_t *element = one_element_list(extra);
    if (args) {
      // The old last element must be linked before args->l moves on; in the other order the new
      // element would link to itself. Its kind is then cleared because only the first element
      // carries the length.
      args->l.expr->r.expr = element;
      args->l.expr = element;
      element->kind = 0;
      args->kind++;
    } else {
      args = element;
    }
    count++;
  }
  // A spread may expand to nothing, so only the plain arguments count towards the minimum: (a,
  // b...) counts as one.
  if (count - spread < k.min_args) {
    yyerror("Too few arguments to '%s'.", k.word);
  } else if (k.max_args != -1 && count > k.max_args) {
    yyerror("Too many arguments to '%s'.", k.word);
  }
  if (k.max_args != -1 && count > 0 && (exact_types || CONFIG_INT(CFG_OLD_TYPE_BEHAVIOR))) {
    bool old = CONFIG_INT(CFG_OLD_TYPE_BEHAVIOR);
    const int *list = &efun_arg_types[k.arg_index];
    int argn = 1;
    // efun_arg_types holds one zero-terminated list per argument, back to back. The walk stops at
    // a spread, after which positions are no longer known.
    for (parse_node_t *e = args; e && !e->type && *list; e = e->r.expr, argn++) {
      parse_node_t *arg = e->v.expr;
      int t = stripped(arg->type);
      const int *fit = nullptr;
      if (old) {
        // Old type behaviour reports no mismatch; the first listed type just decides whether to
        // convert below.
        fit = list;
      } else {
        for (const int *l = list; *l; l++) {
          if (compatible_types(t, *l)) {
            fit = l;
            break;
          }
        }
        if (!fit) yyerror("Bad argument %d to efun %s()", argn, k.word);
      }
      if (fit) {
        // Converts only if the rest of the list does not take the given type as it is: an int
        // passed where float or int is accepted stays an int.
        if (*fit == CT_FLOAT && t == CT_INT && !list_has(fit + 1, CT_INT)) {
          e->v.expr = promote_to_float(arg);
        } else if (*fit == CT_INT && t == CT_FLOAT && !list_has(fit + 1, CT_FLOAT)) {
          e->v.expr = promote_to_int(arg);
        }
      }
      while (*list) list++;
      list++;  // the next argument's list
    }
  }
  parse_node_t *n = new_node();
  n->kind = NODE_EFUN;
  n->l.number = count;
  n->r.expr = args;
  n->v.number = k.token;
  n->type = k.ret_type;
  if (k.ret_type == CT_NOVALUE) {
    // Used as a value, an efun that returns nothing gives 0.
    n->type = CT_VOID;
    // The flag shares v.number with the token. CT_VOID matters too: insert_pop_value returns a
    // CT_NOVALUE node before it reaches the code that clears this flag.
    n->v.number |= EFUN_PUSH_ZERO;
  }
  return n;
}

// Only reports errors; the function's type is returned in each case, so the caller can build the
// call regardless.
int validate_function_call(int num, parse_node_t *args) {
  compiler_temp_t *def = function_def(num);
  function_t *fn = function_row(def);
  const char *name = fn->funcname;
  int count = args ? args->kind : 0;
  int spread = 0;
  for (parse_node_t *e = args; e; e = e->r.expr) spread += e->type != 0;

  // Checked before the exact_types exit, so it holds for code compiled without exact types as
  // well.
  if (def->flags & MOD_HIDDEN) yyerror("Illegal to call inherited private function '%s'", name);
  if (!exact_types) return fn->type;
  if (def->flags & FN_UNDEFINED) yyerror("Function '%s' undefined.", name);
  if ((def->flags & FN_STRICT_TYPES) && !(def->flags & FN_VARARGS)) {
    if (spread) {
      yyerror("Illegal to pass a variable number of arguments to non-varargs function '%s'.", name);
    } else if (count < fn->min_arg && count != fn->num_arg) {
      yyerror("Wrong number of arguments to '%s', expected: %d, minimum: %d, got: %d.", name, fn->num_arg,
              fn->min_arg, count);
    }
  }
  if (CONFIG_INT(CFG_OLD_TYPE_BEHAVIOR)) return fn->type;
  const uint16_t *types = declared_argument_types(def);
  if (!types) return fn->type;
  // Only arguments both given and required are compared: with 3 given and a minimum of 2, the
  // third is not looked at.
  int limit = count < fn->min_arg ? count : fn->min_arg;
  if (def->flags & FN_ELLIPSIS) limit--;
  int argn = 1;
  for (parse_node_t *e = args; e && argn <= limit && !e->type; e = e->r.expr, argn++) {
    // Works on a copy because fix_class_type rewrites through the pointer, and the inherited
    // program's own table must keep its numbering.
    uint16_t word = (uint16_t)stripped(types[argn - 1]);
    // An inherited program numbers its classes its own way.
    if (def->prog) fix_class_type(&word, def->prog);
    int declared = word;
    int given = stripped(e->v.expr->type);
    if (!compatible_types(given, declared)) {
      yyerror("Bad type for argument %d of %s %s", argn, name, get_two_types(declared, given).c_str());
    }
  }
  return fn->type;
}
