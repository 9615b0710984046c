// Parse-tree nodes: block allocation, integer folding, range nodes and the
// rewriting of expressions whose value is not used.
#include "compiler/internal/trees.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "compiler/internal/compiler.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/lexer.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/simulate.h"

namespace {

// Nodes are carved from whole blocks, and a block sits either on the in-use list or on the free
// list, linked through next. Recycling a block does not clear its nodes, so a builder has to write
// the fields its kind relies on.
struct parse_node_block_s {
  parse_node_block_s *next;
  parse_node_t nodes[NODES_PER_BLOCK];
};

parse_node_block_s *parse_block_list;
parse_node_block_s *free_block_list;
// next_node up to last_node is the part of the newest block not yet handed out, with last_node one
// past its end. After release_tree both are null, the comparison in new_node_no_line fails, and
// the next request takes a block.
parse_node_t *next_node;
parse_node_t *last_node;
int blocks_in_use;
int blocks_at_definition_end;  // blocks_in_use when the last definition closed
// Nodes given back by discard_node, linked through v.expr: taken before the
// block's next node.
parse_node_t *spare_nodes;
// The kind of a node given back, until a builder takes it again: a walk of
// a dropped tree that meets it goes no further.
constexpr int32_t NODE_GIVEN_BACK = -1;

// Mixed has to pass here because make_number_node gives the literal 0 that type; without it, 0 as
// an operand would be reported as a bad argument.
bool is_int_compatible(uint16_t t) {
  if (t & (CT_ARRAY | CT_CLASS)) return false;
  return t == CT_INT || t == CT_MIXED;
}

}  // namespace

// Takes a node from the spare list first, then from the rest of the newest block, and last from a
// new block, reused if one is free and allocated otherwise. Kind, type and operands hold leftovers
// from earlier use.
parse_node_t *new_node_no_line() {
  if (spare_nodes) {
    parse_node_t *n = spare_nodes;
    spare_nodes = n->v.expr;
    n->line = 0;
    return n;
  }
  if (next_node < last_node) return next_node++;
  parse_node_block_s *b = free_block_list;
  if (b) {
    free_block_list = b->next;
  } else {
    b = static_cast<parse_node_block_s *>(std::calloc(1, sizeof(parse_node_block_s)));
    if (!b) throw std::bad_alloc();
  }
  b->next = parse_block_list;
  parse_block_list = b;
  blocks_in_use++;
  // The bound is tested when a block is taken, not per node: 2048 blocks of 256 nodes are exactly
  // 1 << 19, so the 2049th block since the last definition closed ends the compile. The block is
  // linked and counted beforehand, so release_tree still finds it.
  if ((blocks_in_use - blocks_at_definition_end) * NODES_PER_BLOCK > MOST_NODES_ONE_DEFINITION) {
    end_compile_past_bound("Program too large: more than %d parse nodes in one definition", MOST_NODES_ONE_DEFINITION);
  }
  // Node 0 is the one returned below, so handing out resumes at node 1.
  next_node = b->nodes + 1;
  last_node = b->nodes + NODES_PER_BLOCK;
  b->nodes[0].line = 0;
  return b->nodes;
}

parse_node_t *new_node() {
  parse_node_t *n = new_node_no_line();
  n->line = current_running_line();
  return n;
}

// Ends the life of the nodes handed out so far. The spare list is dropped without a walk because
// its nodes lie inside the blocks just moved; keeping it would give the same node out twice.
void release_tree() {
  while (parse_block_list) {
    parse_node_block_s *b = parse_block_list;
    parse_block_list = b->next;
    b->next = free_block_list;
    free_block_list = b;
  }
  next_node = last_node = spare_nodes = nullptr;
  blocks_in_use = blocks_at_definition_end = 0;
}

// Overwrites kind and v, so a caller must read what it needs from them first. A node must not be
// given back twice in a row: it would link to itself and be handed out again and again.
void discard_node(parse_node_t *n) {
  n->kind = NODE_GIVEN_BACK;
  n->v.expr = spare_nodes;
  spare_nodes = n;
}

// Walks with an explicit stack, so a deeply nested expression cannot exhaust the call stack. The
// vector is static to keep its capacity between calls; assign drops old contents. Children are
// pushed before their parent is given back.
void discard_tree(parse_node_t *root) {
  static std::vector<parse_node_t *> todo;
  todo.assign(1, root);
  while (!todo.empty()) {
    parse_node_t *n = todo.back();
    todo.pop_back();
    // Missing operands are pushed unchecked by the cases below and dropped here.
    if (!n) continue;
    switch (n->kind) {
      case NODE_NUMBER: case NODE_REAL: case NODE_STRING: case NODE_PARAMETER: case NODE_OP:
      case NODE_OP_ARG: case NODE_OP_ARGS2:
        break;
      case NODE_UNARY: case NODE_UNARY_ARG:
        // Only r is followed: insert_pop_value stores a local's index in l.number of a
        // NODE_UNARY_ARG, which must not be read as a pointer.
        todo.push_back(n->r.expr);
        break;
      case NODE_BINARY: case NODE_SEQ:
        todo.push_back(n->l.expr);
        todo.push_back(n->r.expr);
        break;
      case NODE_CALL_COUNT: case NODE_CALL_FUNCTION: case NODE_CALL_INHERITED: case NODE_EFUN:
        // An expression list: each element in v, the next in r (the first
        // one's l points at the last).
        for (parse_node_t *e = n->r.expr, *next; e; e = next) {
          // List elements are given back here instead of being pushed, because their kind is a
          // length and would be mistaken for a node kind: 3 elements would read as NODE_OP_ARG.
          // The operand in v is pushed first since discard_node reuses v as its link.
          next = e->r.expr;
          todo.push_back(e->v.expr);
          discard_node(e);
        }
        break;
      default:
        // Given back already, or a kind whose operands are not followed
        // here: its nodes stay where they are.
        continue;
    }
    discard_node(n);
  }
}

// Goes with folds that write into the left node, as binary_int_op does: for 6 & 3 the left node
// becomes 2 and comes back as result, and the node of 3 is free. When a new operator node comes
// back, result differs from left and both operands stay in use.
parse_node_t *folded(parse_node_t *result, parse_node_t *left, parse_node_t *right) {
  if (result == left && right != left &&
      (right->kind == NODE_NUMBER || right->kind == NODE_REAL || right->kind == NODE_STRING)) {
    discard_node(right);
  }
  return result;
}

// Releasing first puts the blocks on one list, so a single loop frees both the used and the unused
// ones.
void free_tree() {
  release_tree();
  while (free_block_list) {
    parse_node_block_s *b = free_block_list;
    free_block_list = b->next;
    std::free(b);
  }
}

void tree_definition_closed() { blocks_at_definition_end = blocks_in_use; }

int tree_blocks_in_use() { return blocks_in_use; }

int tree_blocks_free() {
  int n = 0;
  for (auto *b = free_block_list; b; b = b->next) n++;
  return n;
}

parse_node_t *make_number_node(int64_t value) {
  parse_node_t *n = new_node_no_line();
  n->kind = NODE_NUMBER;
  n->type = value ? CT_INT : CT_MIXED;
  n->v.number = value;
  n->l.expr = n->r.expr = nullptr;
  return n;
}

parse_node_t *make_unary(int op, parse_node_t *operand, uint16_t type) {
  parse_node_t *n = new_node();
  n->kind = NODE_UNARY;
  n->v.number = op;
  n->l.expr = nullptr;
  n->r.expr = operand;
  n->type = type;
  return n;
}

parse_node_t *make_binary(int op, parse_node_t *left, parse_node_t *right, uint16_t type) {
  parse_node_t *n = new_node();
  n->kind = NODE_BINARY;
  n->v.number = op;
  n->l.expr = left;
  n->r.expr = right;
  n->type = type;
  return n;
}

// Type 0 suits a sequence run for its effects. A caller that wants the value of the right side
// sets the type afterwards, as validate_efun_call does.
parse_node_t *make_seq(parse_node_t *left, parse_node_t *right) {
  parse_node_t *n = new_node_no_line();
  n->kind = NODE_SEQ;
  n->type = 0;
  n->v.number = 0;
  n->l.expr = left;
  n->r.expr = right;
  return n;
}

parse_node_t *make_function_node(int num, parse_node_t *body) {
  parse_node_t *n = new_node_no_line();
  n->kind = NODE_FUNCTION;
  n->type = 0;
  n->v.number = num;
  n->l.number = 0;
  n->r.expr = body;
  return n;
}

// Type errors are reported but do not stop the build, so the caller still gets a node to go on
// with. Two literals are folded into l in place; r is left for folded to give back.
parse_node_t *binary_int_op(parse_node_t *l, parse_node_t *r, int op, const char *name) {
  if (exact_types) {
    if (!is_int_compatible(l->type)) {
      char buf[256];
      snprintf(buf, sizeof buf, "Bad left argument to '%s' : \"%s\"", name,
               get_type_name(l->type).c_str());
      yyerror("%s", buf);
    }
    if (!is_int_compatible(r->type)) {
      char buf[256];
      snprintf(buf, sizeof buf, "Bad right argument to '%s' : \"%s\"", name,
               get_type_name(r->type).c_str());
      yyerror("%s", buf);
    }
  }
  if (l->kind == NODE_NUMBER && r->kind == NODE_NUMBER) {
    int64_t a = l->v.number, b = r->v.number;
    switch (op) {
      case F_MOD:
        if (b == 0) {
          // After the error the left operand comes back unchanged, which avoids dividing by zero
          // in the compiler itself.
          yyerror("Modulo by zero constant");
        } else if (b == -1) {
          // The remainder by -1 is 0 for any integer, but computing it for the smallest int64
          // overflows and can trap, so it is written directly.
          l->v.number = 0;
        } else {
          l->v.number = a % b;
        }
        break;
      case F_AND: l->v.number = a & b; break;
      case F_OR: l->v.number = a | b; break;
      case F_XOR: l->v.number = a ^ b; break;
      // Shifting as unsigned avoids undefined behaviour on negative or overflowing values. The
      // mask keeps the count within 0 to 63, so 1 << 65 folds to 2.
      case F_LSH: l->v.number = (int64_t)((uint64_t)a << (b & 63)); break;
      case F_RSH: l->v.number = a >> (b & 63); break;
      default: fatal("Unknown opcode in binary_int_op()\n");
    }
    return l;
  }
  // A literal on the left of a commutative operator moves to the right: 4 & x is built as x & 4.
  // Modulo and shifts are excluded because their operands cannot trade places. The swap follows
  // the type checks, so their messages name the sides as written.
  if (l->kind == NODE_NUMBER && (op == F_AND || op == F_OR || op == F_XOR)) {
    parse_node_t *t = l;
    l = r;
    r = t;
  }
  return make_binary(op, l, r, CT_INT);
}

// With both bounds there are three operands: the ternary node holds l, and its r is a binary node
// carrying the opcode, the second bound and expr. With r null, one binary node of l and expr is
// enough.
parse_node_t *make_range_node(int opcode, parse_node_t *expr, parse_node_t *l, parse_node_t *r) {
  parse_node_t *result;
  if (r) {
    result = new_node();
    result->kind = NODE_TERNARY;
    result->type = 0;
    result->l.expr = l;
    parse_node_t *inner = new_node();
    inner->kind = NODE_BINARY;
    inner->type = 0;
    inner->v.number = opcode;
    inner->l.expr = r;
    inner->r.expr = expr;
    result->r.expr = inner;
  } else {
    result = make_binary(opcode, l, expr, 0);
  }
  // Type checks of ranges come with the type checker; without them the
  // result is mixed.
  result->type = exact_types ? expr->type : (uint16_t)CT_MIXED;
  return result;
}

// Chains what remains in source order, leaning left: effects a, b and c become seq(seq(a, b), c).
// Elements without effects leave no trace, and an empty list gives null.
parse_node_t *throw_away_call(parse_node_t *list) {
  parse_node_t *result = nullptr;
  for (parse_node_t *e = list; e; e = e->r.expr) {
    parse_node_t *part = insert_pop_value(e->v.expr);
    if (!part) continue;
    result = result ? make_seq(result, part) : part;
  }
  return result;
}

// An empty literal has no elements to reject and counts as fixed.
bool is_fixed_array_literal(const parse_node_t *n) {
  if (n->kind != NODE_CALL_COUNT || n->v.number != F_AGGREGATE) return false;
  for (const parse_node_t *e = n->r.expr; e; e = e->r.expr) {
    if (e->type) return false;  // a spread element
  }
  return true;
}

// Like throw_away_call, but each element holds a pair node, whose l and r are reduced separately
// and chained in that order.
static parse_node_t *throw_away_mapping(parse_node_t *list) {
  parse_node_t *result = nullptr;
  for (parse_node_t *e = list; e; e = e->r.expr) {
    parse_node_t *pair = e->v.expr;
    parse_node_t *parts[2] = {insert_pop_value(pair->l.expr), insert_pop_value(pair->r.expr)};
    for (parse_node_t *part : parts) {
      if (!part) continue;
      result = result ? make_seq(result, part) : part;
    }
  }
  return result;
}

namespace {

// Mixed does not count, and the literal 0 is typed mixed, so an unfolded i + 0 is treated as an
// operation that may raise and is kept.
bool is_numeric_type(const parse_node_t *e) {
  return e && (e->type == CT_INT || e->type == CT_FLOAT);
}

bool is_nonzero_constant(const parse_node_t *e) {
  return e && ((e->kind == NODE_NUMBER && e->v.number != 0) ||
               (e->kind == NODE_REAL && e->v.real != 0.0));
}

// Whether the operator of expr can raise an error at run time: such an
// expression must run even when its value is dropped, or a catch around it
// would catch nothing.  Only operators over operands typed as numbers are
// known to be safe; equality never raises.
bool operator_may_raise(const parse_node_t *expr) {
  int64_t op = expr->v.number;
  const parse_node_t *l = expr->l.expr, *r = expr->r.expr;
  switch (op) {
    case F_EQ:
    case F_NE:
      return false;
    case F_LE:
    case F_LT:
    case F_GE:
    case F_GT:
    case F_ADD:
    case F_SUBTRACT:
    case F_MULTIPLY:
      return !(is_numeric_type(l) && is_numeric_type(r));
    case F_DIVIDE:
    case F_MOD:
      // Beyond numeric operands, the divisor must be a nonzero literal: i / 2 may be dropped, i /
      // j may not, since j could be 0 at run time.
      return !(is_numeric_type(l) && is_numeric_type(r) && is_nonzero_constant(r));
    case F_AND:
    case F_OR:
    case F_XOR:
    case F_LSH:
    case F_RSH:
      return !(l && r && l->type == CT_INT && r->type == CT_INT);
    default:
      return true;
  }
}

}  // namespace

// Rewrites the tree in place and may return expr, a part of it or a new node, so callers must use
// the returned pointer. Where one operand is all that remains, the loop goes on with it instead of
// recursing.
parse_node_t *insert_pop_value(parse_node_t *expr) {
  for (;;) {
    if (!expr) return nullptr;
    if (expr->type == CT_NOVALUE) {
      expr->type = CT_VOID;
      return expr;
    }
    switch (expr->kind) {
      case NODE_SEQ: {
        // The left side of a sequence already runs for its effects, so only the right side's value
        // is dropped. If nothing of the right remains, the left stands alone.
        expr->r.expr = insert_pop_value(expr->r.expr);
        return expr->r.expr ? expr : expr->l.expr;
      }
      case NODE_OP_ARG:
      case NODE_UNARY:
      case NODE_UNARY_ARG:
      case NODE_BINARY:
      case NODE_CALL_COUNT:
        switch (expr->v.number) {
          case F_AGGREGATE: return throw_away_call(expr->r.expr);
          case F_AGGREGATE_ASSOC: return throw_away_mapping(expr->r.expr);
          case F_PRE_INC:
          // With the value unused, the prefix and postfix forms do the same thing and share one
          // opcode.
          case F_POST_INC: expr->v.number = F_INC; return expr;
          case F_PRE_DEC:
          case F_POST_DEC: expr->v.number = F_DEC; return expr;
          case F_LOCAL:
          case F_REF:
          case F_GLOBAL: return nullptr;
          case F_NOT: expr = expr->r.expr; continue;
          case F_NEGATE:
            // Negating something not known to be a number may raise, so the node stays whole and
            // gets the F_POP_VALUE at the end.
            if (!is_numeric_type(expr->r.expr)) break;
            expr = expr->r.expr;
            continue;
          case F_COMPL:
            if (!expr->r.expr || expr->r.expr->type != CT_INT) break;
            expr = expr->r.expr;
            continue;
          case F_ADD_EQ: expr->v.number = F_VOID_ADD_EQ; return expr;
          case F_ASSIGN: {
            parse_node_t *target = expr->r.expr;
            if (target && target->kind == NODE_OP_ARG && target->v.number == F_LOCAL_LVALUE) {
              int64_t index = target->l.number;
              expr->kind = NODE_UNARY_ARG;
              expr->v.number = F_VOID_ASSIGN_LOCAL;
              // The assigned value must move to r before the index is written, because l.expr and
              // l.number share storage.
              expr->r.expr = expr->l.expr;
              expr->l.number = index;
            } else {
              expr->v.number = F_VOID_ASSIGN;
            }
            return expr;
          }
          default: break;
        }
        {
          int64_t op = expr->v.number;
          // Indexing and ranges may always raise: they are kept whole.
          bool binary_like = (op >= F_EQ && op <= F_GT) || (op >= F_ADD && op <= F_RSH);
          if (binary_like && !operator_may_raise(expr)) {
            // The operator itself goes and the operands' effects stay: for int functions, f() +
            // g() becomes a sequence of two popped calls, while f() + 1 leaves only the call of f.
            parse_node_t *pl = insert_pop_value(expr->l.expr);
            if (!pl) {
              expr = expr->r.expr;
              continue;
            }
            parse_node_t *pr = insert_pop_value(expr->r.expr);
            if (!pr) return pl;
            expr->kind = NODE_SEQ;
            expr->l.expr = pl;
            expr->r.expr = pr;
            return expr;
          }
        }
        break;
      case NODE_IF: {
        expr->l.expr = insert_pop_value(expr->l.expr);
        expr->r.expr = insert_pop_value(expr->r.expr);
        if (expr->l.expr || expr->r.expr) return expr;
        // With both branches gone, the condition in v is reduced in turn for whatever effects it
        // has.
        expr = expr->v.expr;
        continue;
      }
      case NODE_PARAMETER:
      case NODE_ANON_FUNC:
      case NODE_REAL:
      case NODE_NUMBER:
      case NODE_STRING:
      case NODE_FUNCTIONAL:
        return nullptr;
      case NODE_EFUN:
        if (expr->v.number & EFUN_PUSH_ZERO) {
          // Clearing the flag set by validate_efun_call removes the pushed 0, so no pop is needed
          // either.
          expr->v.number &= ~EFUN_PUSH_ZERO;
          return expr;
        }
        break;
      default: break;
    }
    parse_node_t *n = make_unary(F_POP_VALUE, expr, 0);
    return n;
  }
}

parse_node_t *pop_value(parse_node_t *expr) {
  if (!expr) return nullptr;
  parse_node_t *result = insert_pop_value(expr);
  if (!result) {
    if (expr->kind == NODE_BINARY && expr->v.number >= F_EQ && expr->v.number <= F_GT) {
      yywarn("Value of conditional expression is unused");
    } else {
      yywarn("Expression has no side effects, and the value is unused");
    }
    // The tree may be given back only when nothing remained; otherwise the result can be part of
    // it. The warning comes first because discarding overwrites kind and v.
    discard_tree(expr);
  }
  return result;
}
