// The loop-condition rewrite and the last-read marking of locals.
#include "compiler/internal/optimizer.h"

#include <vector>

#include "base/internal/log.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/trees.h"
#include "vm/internal/base/instrs.h"

namespace {

// Limit on nested optimize() calls. Past it a subtree is left as it stands, with a warning, so
// that the walk cannot recurse without bound.
constexpr int kMaxDepth = 500;
constexpr int IN_LOOP = 1, IN_CONDITIONAL = 2;

// Indexed by local number: the latest read that may still prove to be the last, or null. The
// entries point into the tree being walked, so optimize_function_body sizes the table before the
// walk and clears it after.
std::vector<parse_node_t *> last_local_refs;
int optimizer_state;
int optimize_depth;

bool is_op(const parse_node_t *n, int kind, int op) { return n && n->kind == kind && n->v.number == op; }

// A local outside the table gets a shared dummy, nulled on each such call: a read finds null and a
// write is lost, so callers need no range check.
parse_node_t *&slot(int64_t local) {
  static parse_node_t *none;
  if (local < 0 || local >= (int64_t)last_local_refs.size()) {
    none = nullptr;
    return none;
  }
  return last_local_refs[local];
}

// A recorded last read of local becomes final now (its value is being
// overwritten right after).
void transfer_now(int64_t local) {
  parse_node_t *&read = slot(local);
  // In x = x + 1 the read of x is recorded first and then becomes a transfer, since the store
  // replaces x anyway. Inside a loop or conditional the store may not run, so nothing is made
  // final there.
  if (read && optimizer_state == 0) {
    read->v.number = F_TRANSFER_LOCAL;
    read = nullptr;
  }
}

parse_node_t *optimize(parse_node_t *n);

void visit(parse_node_t *&field) { field = optimize(field); }

void visit_list(parse_node_t *list) {
  for (parse_node_t *e = list; e; e = e->r.expr) visit(e->v.expr);
}

// Visits field as code that may not run.
void visit_conditional(parse_node_t *&field) {
  int saved = optimizer_state;
  optimizer_state |= IN_CONDITIONAL;
  visit(field);
  optimizer_state = saved;
}

void optimize_node(parse_node_t *n) {
  switch (n->kind) {
    case NODE_RETURN: case NODE_UNARY: case NODE_CATCH: case NODE_TIME_EXPRESSION:
      visit(n->r.expr);
      break;
    case NODE_SEQ: {
      // An explicit stack keeps a long statement chain from costing recursion depth. The right
      // side is pushed first and so popped last, which keeps source order; finding the last read
      // depends on that.
      std::vector<parse_node_t *> stack{n};
      while (!stack.empty()) {
        parse_node_t *cur = stack.back();
        stack.pop_back();
        if (cur->kind == NODE_SEQ) {
          if (cur->r.expr) stack.push_back(cur->r.expr);
          if (cur->l.expr) stack.push_back(cur->l.expr);
        } else {
          optimize(cur);
        }
      }
      break;
    }
    case NODE_OP_ARG:
      if (n->v.number == F_LOCAL) {
        // In straight-line code the newer read replaces the older one. In a loop or conditional
        // the slot is emptied instead: the older read is no longer surely the last, and this one
        // may run again or not at all.
        slot(n->l.number) = optimizer_state == 0 ? n : nullptr;
      } else if (n->v.number == F_LOCAL_LVALUE) {
        slot(n->l.number) = nullptr;
      }
      break;
    case NODE_UNARY_ARG:
      visit(n->r.expr);
      if (n->v.number == F_VOID_ASSIGN_LOCAL) transfer_now(n->l.number);
      break;
    case NODE_BINARY:
      visit(n->l.expr);
      // The value is the left child, so its reads are recorded by now. This must come before the
      // visit of the right child, whose F_LOCAL_LVALUE empties the slot.
      if (n->v.number == F_ASSIGN && is_op(n->r.expr, NODE_OP_ARG, F_LOCAL_LVALUE)) {
        transfer_now(n->r.expr->l.number);
      }
      visit(n->r.expr);
      break;
    case NODE_BINARY_BYTE:
      visit(n->l.expr);
      visit(n->r.expr);
      break;
    case NODE_TERNARY: case NODE_TERNARY_BYTE:
      visit(n->l.expr);
      visit(n->r.expr->l.expr);
      visit(n->r.expr->r.expr);
      break;
    case NODE_LOOP: {
      int saved = optimizer_state;
      optimizer_state |= IN_LOOP;
      visit(n->v.expr);
      visit(n->l.expr);
      visit(n->r.expr);
      optimizer_state = saved;
      break;
    }
    case NODE_CALL_COUNT: case NODE_CALL_FUNCTION: case NODE_CALL_INHERITED: case NODE_EFUN:
    case NODE_FUNCTIONAL:
      visit_list(n->r.expr);
      break;
    case NODE_AND_OR: case NODE_NULLISH: case NODE_LOGICAL_ASSIGN: case NODE_BRANCH_LINK:
    case NODE_SWITCH_RANGE: case NODE_SWITCH_STRING: case NODE_SWITCH_DIRECT: case NODE_SWITCH_NUMBER:
      visit(n->l.expr);
      visit_conditional(n->r.expr);
      break;
    case NODE_FOREACH:
      visit(n->l.expr);
      visit(n->r.expr);
      visit(n->v.expr);
      break;
    case NODE_LVALUE_EFUN:
      visit(n->l.expr);
      for (parse_node_t *e = n->r.expr ? n->r.expr->r.expr : nullptr; e; e = e->r.expr) visit(e->l.expr);
      break;
    case NODE_IF: {
      visit(n->v.expr);
      int saved = optimizer_state;
      optimizer_state |= IN_CONDITIONAL;
      visit(n->l.expr);
      visit(n->r.expr);
      optimizer_state = saved;
      break;
    }
    default:
      if (n->kind > NODE_TIME_EXPRESSION) debug_message("optimizer: unknown node kind: %d.", n->kind);
      break;
  }
}

parse_node_t *optimize(parse_node_t *n) {
  if (!n) return n;
  if (optimize_depth >= kMaxDepth) {
    yywarn("Expression nested too deeply to fully optimize.");
    return n;
  }
  optimize_depth++;
  optimize_node(n);
  optimize_depth--;
  return n;
}

}  // namespace

parse_node_t *optimize_loop_test(parse_node_t *node) {
  if (!node) return node;
  // Fuses a local < local or local < number test into one node holding both operands. Local 2
  // tested against the number 10 gives F_LOOP_COND_NUMBER with l.number 2 and r.number 10; another
  // right side leaves the test unchanged.
  if (is_op(node, NODE_BINARY, F_LT) && is_op(node->l.expr, NODE_OP_ARG, F_LOCAL)) {
    parse_node_t *right = node->r.expr;
    int op = is_op(right, NODE_OP_ARG, F_LOCAL) ? F_LOOP_COND_LOCAL
             : (right && right->kind == NODE_NUMBER) ? F_LOOP_COND_NUMBER
                                                      : 0;
    if (!op) return node;
    parse_node_t *n = new_node();
    n->kind = NODE_OP_ARGS2;
    n->v.number = op;
    n->type = 0;
    n->l.number = node->l.expr->l.number;
    n->r.number = op == F_LOOP_COND_LOCAL ? right->l.number : right->v.number;
    return n;
  }
  if (is_op(node, NODE_UNARY, F_POST_DEC) && is_op(node->r.expr, NODE_OP_ARG, F_LOCAL_LVALUE)) {
    parse_node_t *n = new_node();
    n->kind = NODE_OP_ARG;
    n->v.number = F_WHILE_DEC;
    n->type = 0;
    n->l.number = node->r.expr->l.number;
    n->r.expr = nullptr;
    return n;
  }
  return node;
}

void optimize_function_body(parse_node_t *body, int num_locals) {
  last_local_refs.assign(num_locals > 0 ? num_locals : 0, nullptr);
  optimizer_state = 0;
  optimize_depth = 0;
  optimize(body);
  // Whatever is still recorded had no later read replace it, so it may move the value out.
  for (parse_node_t *read : last_local_refs) {
    if (read) read->v.number = F_TRANSFER_LOCAL;
  }
  last_local_refs.clear();
}
