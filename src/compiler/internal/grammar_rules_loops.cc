// Grammar actions of foreach.
#include "compiler/internal/grammar_rules_loops.h"

#include "compiler/internal/compiler.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/identifiers.h"
#include "compiler/internal/trees.h"
#include "vm/internal/base/instrs.h"

namespace {

// Builds the parse nodes of a foreach loop and derives the flags byte of its header. A loop
// variable becomes an lvalue node whose v.number tells local, reference or global; the header node
// holds one or two of these, and rule_foreach adds the collection and puts the header before the
// loop. foreach_flags reads the same v.number values back, so the two must agree.
parse_node_t *variable_node(int op, int index, uint16_t type) {
  parse_node_t *n = new_node();
  n->kind = NODE_OP_ARG;
  n->v.number = op;
  n->l.number = index;
  n->r.expr = nullptr;
  n->type = type;
  return n;
}

// Flag bits of F_FOREACH.
constexpr int kKeyGlobal = 0x01;
constexpr int kVarGlobal = 0x02;
constexpr int kVarRef = 0x04;
constexpr int kMapping = 0x08;

}  // namespace

parse_node_t *rule_foreach_var_name(ident_hash_elem_t *ihe) {
  if (ihe->dn.local_num != -1) {
    // Bound by reference, so clearing the unused flag marks the local as used in the shared table
    // itself.
    uint16_t &t = type_of_locals_ptr[ihe->dn.local_num];
    t &= ~LOCAL_FLAG_UNUSED;
    if (t & LOCAL_FLAG_REF) return variable_node(F_REF_LVALUE, ihe->dn.local_num, t & ~LOCAL_FLAG_REF);
    return variable_node(F_LOCAL_LVALUE, ihe->dn.local_num, t);
  }
  if (ihe->dn.global_num != -1) {
    return variable_node(F_GLOBAL_LVALUE, ihe->dn.global_num,
                         global_variable(ihe->dn.global_num)->type & ~CT_MOD_MASK);
  }
  return rule_foreach_var_undefined(ihe->name);
}

parse_node_t *rule_foreach_var_local(int local_index) {
  uint16_t &t = type_of_locals_ptr[local_index];
  t &= ~LOCAL_FLAG_UNUSED;
  if (t & LOCAL_FLAG_REF) return variable_node(F_REF_LVALUE, local_index, t & ~LOCAL_FLAG_REF);
  return variable_node(F_LOCAL_LVALUE, local_index, t);
}

parse_node_t *rule_foreach_var_undefined(const char *name) {
  yyerror("'%s' is not a local or a global variable.", name);
  // Returning a usable node lets parsing go on after the error.
  return variable_node(F_GLOBAL_LVALUE, 0, CT_MIXED);
}

parse_node_t *rule_foreach_vars(parse_node_t *first, parse_node_t *second) {
  // A lone variable may be a reference; with two, the first is the key and is demoted to a plain
  // local after the error.
  if (second && first->v.number == F_REF_LVALUE) {
    yyerror("Mapping key may not be a reference in foreach()");
    first->v.number = F_LOCAL_LVALUE;
  }
  parse_node_t *n = new_node();
  n->kind = NODE_FOREACH;
  n->type = 0;
  n->v.expr = nullptr;
  n->l.expr = first;
  n->r.expr = second;
  return n;
}

parse_node_t *rule_foreach(parse_node_t *vars, parse_node_t *collection, parse_node_t *body) {
  vars->v.expr = collection;
  parse_node_t *next = new_node_no_line();
  next->kind = NODE_OP;
  next->v.number = F_NEXT_FOREACH;
  next->l.expr = next->r.expr = nullptr;
  next->type = 0;
  parse_node_t *loop = new_node_no_line();
  loop->kind = NODE_LOOP;
  loop->type = 2;
  loop->v.expr = body;
  loop->l.expr = nullptr;
  loop->r.expr = next;
  return make_seq(vars, loop);
}

// With one variable the value sits in l and r is null; with two, l is the key. A global key with a
// reference value gives 0x08 | 0x01 | 0x04 = 0x0D.
int foreach_flags(const parse_node_t *header) {
  const parse_node_t *key = header->r.expr ? header->l.expr : nullptr;
  const parse_node_t *var = header->r.expr ? header->r.expr : header->l.expr;
  int flags = 0;
  if (key) flags |= kMapping | (key->v.number == F_GLOBAL_LVALUE ? kKeyGlobal : 0);
  if (var->v.number == F_GLOBAL_LVALUE) flags |= kVarGlobal;
  if (var->v.number == F_REF_LVALUE) flags |= kVarRef;
  return flags;
}
