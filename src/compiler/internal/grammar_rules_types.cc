// Type rules of the declaration and expression actions.
#include "compiler/internal/grammar_rules_types.h"

#include <string>

#include "base/internal/rc.h"
#include "compiler/internal/compiler.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/lexer_utils.h"
#include "compiler/internal/trees.h"
#include "compiler/internal/type_check.h"
#include "vm/internal/base/instrs.h"

namespace {

// Indexed by base code 0-10; bit k stands for code k.
constexpr uint16_t kCompatible[11] = {0x000, 0xFFF, 0x01E, 0x01A, 0x212, 0x022,
                                      0x042, 0x082, 0x102, 0x212, 0x402};
// Same layout as kCompatible; type_is_int reads this table, while type_int_compatible and the
// ordering operators read the other.
constexpr uint16_t kIsType[11] = {0x000, 0xFFF, 0x00E, 0x00E, 0x012, 0x022,
                                  0x042, 0x082, 0x102, 0x202, 0x402};

// Drops the modifier bits and keeps the low 16, so the result can be compared with plain type
// codes and is not negative.
int stripped(int t) { return t & ~CT_MOD_MASK & 0xFFFF; }
bool is_array(int t) { return t & CT_ARRAY; }
bool is_class(int t) { return !is_array(t) && (t & CT_CLASS); }
bool is_base(int t) { return !is_array(t) && !is_class(t) && t <= CT_BUFFER; }
// is_base comes first and guards the table read: an array, a class or a code above CT_BUFFER
// answers false without indexing.
bool in_set(const uint16_t *table, int t, int code) { return is_base(t) && (table[t] & (1 << code)); }

// exact_types doubles as the function's return type in check_return_value, so zero means no
// checking. Several rules below test exact_types alone and stay active under old type behavior.
bool checking() { return exact_types && !CONFIG_INT(CFG_OLD_TYPE_BEHAVIOR); }

bool is_int_or_float(int t) { return t == CT_INT || t == CT_FLOAT; }

// "Bad left argument to '<' : \"string *\"" and the like.
void bad_side(const char *side, const char *name, int type) {
  yyerror("Bad %s argument to '%s' : \"%s\"", side, name, get_type_name(type).c_str());
}

// Binary arithmetic where `allowed` says which operand types the operator
// takes: equal types keep their type, mixed beside an allowed type gives that
// type, int beside float gives float, two array types give "mixed *".
uint16_t arithmetic_type(const parse_node_t *ln, const parse_node_t *rn, bool (*allowed)(int),
                         const char *bad1, const char *bad2, const char *invalid) {
  int l = stripped(ln->type), r = stripped(rn->type);
  if (l == r) {
    // mixed with mixed passes here for any operator, since nothing is known about either side.
    if (allowed(l) || l == CT_MIXED) return (uint16_t)l;
    type_error(bad1, l);
    return CT_MIXED;
  }
  if (l == CT_MIXED || r == CT_MIXED) {
    // One side is mixed, so the blame goes to the other: with mixed on the left the message is the
    // one for argument 2.
    bool left_mixed = l == CT_MIXED;
    int other = left_mixed ? r : l;
    if (allowed(other)) return (uint16_t)other;
    type_error(left_mixed ? bad2 : bad1, other);
    return CT_MIXED;
  }
  if (is_int_or_float(l) && is_int_or_float(r)) return CT_FLOAT;
  // Differing array types reach this point; int * minus string * gives mixed *. The allowed test
  // rejects arrays for '*' and '/'.
  if (is_array(l) && is_array(r) && allowed(l)) return CT_ARRAY | CT_MIXED;
  yyerror("%s%s", invalid, get_two_types(l, r).c_str());
  return CT_MIXED;
}

bool sub_allowed(int t) { return t == CT_INT || t == CT_FLOAT || is_array(t); }
bool mul_allowed(int t) { return t == CT_INT || t == CT_FLOAT || t == CT_MAPPING; }
bool div_allowed(int t) { return t == CT_INT || t == CT_FLOAT; }

}  // namespace

bool type_int_compatible(int type) { return in_set(kCompatible, stripped(type), CT_INT); }
bool type_is_int(int type) { return in_set(kIsType, stripped(type), CT_INT); }

parse_node_t *check_initializer(int target, parse_node_t *value, const char *name, bool global) {
  int t = stripped(target), v = stripped(value->type);
  if (!CONFIG_INT(CFG_OLD_TYPE_BEHAVIOR)) {
    bool ok = global ? compatible_types(t, v) : compatible_types(v, t);
    // A buffer also takes a string or any array, an allowance added on top of the general test.
    if (!ok && t == CT_BUFFER && (v == CT_STRING || is_array(v))) ok = true;
    if (!ok) {
      if (name) {
        yyerror("Type mismatch %s when initializing %s", get_two_types(t, v).c_str(), name);
      } else {
        yyerror("Type mismatch %s when initializing.", get_two_types(t, v).c_str());
      }
    }
  }
  // Promotion happens even when the check failed or was switched off, so callers must use the
  // returned node.
  return do_promotions(value, t);
}

void check_return_value(const parse_node_t *value) {
  if (!checking()) return;
  if (!compatible_types(value->type, exact_types)) {
    yyerror("Type of returned value doesn't match function return type %s",
            get_two_types(value->type, exact_types).c_str());
  }
}

parse_node_t *check_assignment(const parse_node_t *lvalue, int op, parse_node_t *value,
                               uint16_t *type) {
  int lt = stripped(lvalue->type), vt = stripped(value->type);
  // Logical assignments may leave the lvalue as it was, so their type is the lvalue's; others
  // start from the value's type and may be changed below.
  bool logical = op == F_LOR_EQ || op == F_LAND_EQ || op == F_NULLISH_EQ;
  *type = (uint16_t)(logical ? lvalue->type : value->type);
  if (checking()) {
    bool ok = compatible_types(vt, lt);
    // Extra cases accepted once the general test has failed: a buffer takes a string or array with
    // = and +=, a string takes an int-compatible value or an object with += alone.
    if (!ok && (op == F_ASSIGN || op == F_ADD_EQ)) {
      if (lt == CT_BUFFER && (vt == CT_STRING || is_array(vt))) ok = true;
      if (op == F_ADD_EQ && lt == CT_STRING && (type_int_compatible(vt) || vt == CT_OBJECT)) ok = true;
    }
    if (!ok) yyerror("Bad assignment %s.", get_two_types(lt, vt).c_str());
    // Plain assignment is promoted here, and just while checking; with checking off its value goes
    // through unconverted.
    if (op == F_ASSIGN) {
      value = do_promotions(value, lt);
      *type = value->type;
    }
  }
  // Compound arithmetic converts the right side to the lvalue's type whether or not checking is
  // on: float += int promotes the value to float, int += float turns it into int.
  if (op == F_ADD_EQ || op == F_SUB_EQ || op == F_MULT_EQ || op == F_DIV_EQ) {
    vt = stripped(value->type);
    if (lt == CT_FLOAT && vt == CT_INT) {
      value = promote_to_float(value);
      *type = CT_FLOAT;
    } else if (lt == CT_INT && vt == CT_FLOAT) {
      value = promote_to_int(value);
      *type = CT_INT;
    } else if (op == F_ADD_EQ && lt == CT_BUFFER && (vt == CT_STRING || is_array(vt))) {
      value = do_promotions(value, CT_BUFFER);
      *type = CT_BUFFER;
    }
  }
  return value;
}

uint16_t inc_dec_type(int op, const parse_node_t *lvalue) {
  if (!exact_types) return CT_MIXED;
  int t = stripped(lvalue->type);
  if (t == CT_MIXED || t == CT_INT || t == CT_FLOAT) return (uint16_t)t;
  type_error(op == F_PRE_INC    ? "Bad argument 1 to ++x"
             : op == F_PRE_DEC  ? "Bad argument 1 to --x"
             : op == F_POST_INC ? "Bad argument 1 to x++"
                                : "Bad argument 1 to x--",
             t);
  return CT_MIXED;
}

void check_compl(const parse_node_t *e) {
  if (exact_types && !type_is_int(e->type)) type_error("Bad argument to ~", stripped(e->type));
}

uint16_t negate_type(const parse_node_t *e) {
  if (!exact_types) return CT_MIXED;
  if (!type_int_compatible(e->type)) {
    type_error("Bad argument to unary '-'", stripped(e->type));
    return CT_MIXED;
  }
  // Returned unstripped, so any modifier bits of the operand stay in the result.
  return e->type;
}

void check_conditional(const parse_node_t *a, const parse_node_t *b) {
  // A mismatch warns and compilation goes on, in contrast to == and !=, which report an error.
  if (exact_types && !compatible_types2(a->type, b->type)) {
    yywarn("Types in ?: do not match %s.", get_two_types(a->type, b->type).c_str());
  }
}

void check_eq_ne(int op, const parse_node_t *l, const parse_node_t *r) {
  if (exact_types && !compatible_types2(l->type, r->type)) {
    yyerror("%s %s.",
            op == F_EQ ? "== always false because of incompatible types"
                       : "!= always true because of incompatible types",
            get_two_types(l->type, r->type).c_str());
  }
}

void check_order(int op, const parse_node_t *l, const parse_node_t *r) {
  if (!exact_types) return;
  // An operand passes if it is compatible with int or with string; arrays and classes fail both
  // through in_set.
  auto comparable = [](int t) {
    t = stripped(t);
    return in_set(kCompatible, t, CT_INT) || in_set(kCompatible, t, CT_STRING);
  };
  const char *name = op == F_LT ? "<" : query_instr_name(op);
  // The chain stops at the first problem, so a comparison yields one message at most.
  if (!comparable(l->type)) {
    bad_side("left", name, stripped(l->type));
  } else if (!comparable(r->type)) {
    bad_side("right", name, stripped(r->type));
  } else if (stripped(l->type) != CT_MIXED && stripped(r->type) != CT_MIXED &&
             !CONFIG_INT(CFG_OLD_TYPE_BEHAVIOR) && !compatible_types2(l->type, r->type)) {
    yyerror("Arguments to %s do not have compatible types : %s", name,
            get_two_types(l->type, r->type).c_str());
  }
}

uint16_t add_type(const parse_node_t *ln, const parse_node_t *rn) {
  if (!exact_types) return CT_MIXED;
  int l = stripped(ln->type), r = stripped(rn->type);
  // Equal types return before any other test: int * + int * stays int *, while int * + string *
  // becomes mixed * further down.
  if (l == r) return (uint16_t)l;
  if (l == CT_MIXED || r == CT_MIXED) {
    if (l == CT_FUNCTION) {
      yyerror("Bad left argument to '+' (function)");
      return CT_MIXED;
    }
    if (r == CT_FUNCTION) {
      yyerror("Bad right argument to '+' (function)");
      return CT_MIXED;
    }
    // The known side decides: mixed + string is typed string.
    return (uint16_t)(l == CT_MIXED ? r : l);
  }
  auto stringish = [](int t) { return t == CT_INT || t == CT_FLOAT || t == CT_OBJECT; };
  // A string joins with int, float or object in either order, but a buffer further down must be on
  // the left.
  if ((l == CT_STRING && stringish(r)) || (r == CT_STRING && stringish(l))) return CT_STRING;
  if (is_int_or_float(l) && is_int_or_float(r)) return CT_FLOAT;
  if (l == CT_BUFFER && (r == CT_STRING || is_array(r))) return CT_BUFFER;
  if (is_array(l) && is_array(r)) return CT_ARRAY | CT_MIXED;
  yyerror("Invalid argument types to '+' %s", get_two_types(l, r).c_str());
  return CT_MIXED;
}

uint16_t sub_type(const parse_node_t *l, const parse_node_t *r) {
  if (!exact_types) return CT_MIXED;
  // The trailing space in the last message matters, as arithmetic_type appends the two type names
  // directly after it.
  return arithmetic_type(l, r, sub_allowed, "Bad argument number 1 to '-'",
                         "Bad argument number 2 to '-'", "Invalid types to '-' ");
}

uint16_t mul_type(const parse_node_t *l, const parse_node_t *r) {
  if (!exact_types) return CT_MIXED;
  return arithmetic_type(l, r, mul_allowed, "Bad argument number 1 to '*'",
                         "Bad argument number 2 to '*'", "Invalid types to '*' ");
}

uint16_t div_type(const parse_node_t *l, const parse_node_t *r) {
  if (!exact_types) return CT_MIXED;
  return arithmetic_type(l, r, div_allowed, "Bad argument 1 to '/'", "Bad argument 2 to '/'",
                         "Invalid types to '/' ");
}

parse_node_t *type_index(parse_node_t *n, bool reverse) {
  // mixed is the answer for all early exits; l holds the index and r the value indexed.
  n->type = CT_MIXED;
  if (!exact_types) return n;
  const parse_node_t *index = n->l.expr;
  int t = stripped(n->r.expr->type);
  if (t == CT_MIXED) return n;
  // The type of a mapping's values is not known here, and the key type goes unchecked.
  if (t == CT_MAPPING) {
    if (reverse) yyerror("Illegal index for mapping.");
    return n;
  }
  if (t == CT_STRING || t == CT_BUFFER) {
    n->type = CT_INT;
  } else if (is_array(t)) {
    n->type = (uint16_t)(t & ~CT_ARRAY);
  } else {
    type_error("Value indexed has a bad type ", t);
    return n;
  }
  if (!type_is_int(index->type)) type_error("Bad type of index", stripped(index->type));
  // A mixed element has no definite type to test at run time, so it gets no check. Callers must
  // keep the returned node, which may differ from n.
  if (is_array(t) && n->type != CT_MIXED && (pragmas & PRAGMA_STRICT_TYPES)) {
    return add_type_check(n, n->type);
  }
  return n;
}

void type_range(parse_node_t *n, const parse_node_t *value, const parse_node_t *a,
                const parse_node_t *b) {
  if (!exact_types) {
    n->type = CT_MIXED;
    return;
  }
  int t = stripped(value->type);
  if (t == CT_MIXED || t == CT_STRING || t == CT_BUFFER || is_array(t)) {
    n->type = (uint16_t)t;
  } else {
    type_error("Bad type of argument used for range", t);
    n->type = CT_MIXED;
  }
  // An absent bound is null and skipped. These tests run even after a bad value, so one range can
  // report three errors.
  if (a && !type_int_compatible(a->type)) {
    type_error("Bad type of left index to range operator", stripped(a->type));
  }
  if (b && !type_int_compatible(b->type)) {
    type_error("Bad type of right index to range operator", stripped(b->type));
  }
}
