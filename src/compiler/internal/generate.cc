// Code generation: one pass over the parse trees, writing bytecode with
// back-patched branches and line records.
#include "compiler/internal/generate.h"

#include <vector>

#include "compiler/internal/compiler.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/grammar_rules_loops.h"
#include "compiler/internal/icode.h"
#include "compiler/internal/identifiers.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/optimizer.h"
#include "compiler/internal/switch_tables.h"
#include "compiler/internal/trees.h"
#include "vm/internal/base/instrs.h"

// Turns parse trees into bytecode in one recursive pass: generate hands a tree to i_generate_node,
// which tracks depth and source line, and gen_node writes each kind of node or passes it to a
// helper. Neighbouring simple pushes are gathered into runs, so close_push_run has to come before
// an opcode is written directly or a code position is taken. Forward jumps are written with a zero
// offset and patched once their target is reached. Pending jumps, the foreach depth and the
// bound-value count are shared state that nested constructs save and restore. generate_reset
// clears it all, and count_function_code can stop a compile whose code is bound to exceed 16-bit
// offsets.
uint16_t *comp_def_index_map;

namespace {

// Bounds the recursion of i_generate_node. Long statement chains do not use it up, because gen_seq
// walks them in a loop.
constexpr int kMaxDepth = 500;

// Pending jumps: [0] loop break, [1] continue, [2] switch break.  The chains
// are the NODE_CONTROL_JUMP nodes (v next, l offset field).
parse_node_t *branch_list[3];
// The foreach loops open around the current node within the same frame; a return writes one
// F_EXIT_FOREACH for each.
int foreach_depth;
// The number of bound values at the start of the current functional's frame. Parameter indexes are
// shifted up by it.
int current_num_values;
int node_depth;
int64_t least_code_counted;  // count_function_code's sum

bool is_op(const parse_node_t *n, int kind, int op) {
  return n && n->kind == kind && n->v.number == op;
}

// These operands index tables that may pass 255 entries; gen_op_arg writes the operand of other
// opcodes as one byte.
bool uses_u16_operand(int op) {
  return op == F_GLOBAL || op == F_GLOBAL_LVALUE || op == F_MAP_MEMBER ||
         op == F_MAP_MEMBER_LVALUE || op == F_MAP_MEMBER_OPTIONAL;
}

// Supplies the wording for the error raised when a one-byte operand is too large.
const char *operand_limit_name(int op) {
  switch (op) {
    case F_MEMBER:
    case F_MEMBER_LVALUE:
      return "class members";
    case F_MAKE_REF:
    case F_KILL_REFS:
      return "references";
    case F_EXPAND_VARARGS:
      return "arguments";
    default:
      return "local variables";
  }
}

void gen_op_arg(const parse_node_t *n) {
  int op = (int)n->v.number;
  int64_t arg = n->l.number;
  // When the push joins a run, nothing more is to be written. Otherwise the run is closed and the
  // plain opcode with its operand follows.
  if (op == F_LOCAL && try_to_push(PUSH_KIND_LOCAL, (int)arg)) return;
  if (op == F_GLOBAL && try_to_push(PUSH_KIND_GLOBAL, (int)arg)) return;
  close_push_run();
  ins_byte(op);
  if (uses_u16_operand(op)) {
    ins_u16_operand(arg, op == F_GLOBAL || op == F_GLOBAL_LVALUE ? "global variables"
                                                                 : "program strings");
  } else {
    ins_u8_operand(arg, operand_limit_name(op));
  }
}

void gen_number(int64_t n) {
  // Picks the shortest form that fits: 200 joins a run or becomes F_BYTE 200, -200 becomes F_NBYTE
  // with the magnitude 200, 300 and -256 take F_SHORT_INT, and 40000 needs F_NUMBER.
  if (n >= 0 && n <= 255) {
    if (try_to_push(PUSH_KIND_NUMBER, (int)n)) return;
    close_push_run();
    ins_byte(F_BYTE);
    ins_byte((int)n);
  } else if (n >= -255 && n < 0) {
    close_push_run();
    ins_byte(F_NBYTE);
    ins_byte((int)-n);
  } else if (n >= -32768 && n <= 32767) {
    close_push_run();
    ins_byte(F_SHORT_INT);
    ins_short((int)n);
  } else {
    close_push_run();
    ins_byte(F_NUMBER);
    ins_int(n);
  }
}

void gen_string(int64_t index) {
  if (try_to_push(PUSH_KIND_STRING, (int)index)) return;
  close_push_run();
  // An index up to 255 fits the one-byte form; 256 and above need the 16-bit operand.
  if (index > 255) {
    ins_byte(F_STRING);
    ins_u16_operand(index, "program strings");
  } else {
    ins_byte(F_SHORT_STRING);
    ins_byte((int)index);
  }
}

// The length is stored in the kind of the first element, and a null list is empty.
int list_count(const parse_node_t *list) { return list ? list->kind : 0; }

void generate_expr_list(parse_node_t *list) {
  bool spread = false;
  for (parse_node_t *e = list; e; e = e->r.expr) {
    i_generate_node(e->v.expr);
    spread |= e->type != 0;
  }
  if (!spread) return;
  // The expansions come after all the values are on the stack, so each one names its spread by the
  // number of arguments above it. For f(a, b..., c) the operand written for b is 1. Working from
  // left to right keeps this valid, since expanding a lower argument does not change how many lie
  // above a later one.
  int remaining = list_count(list);
  for (parse_node_t *e = list; e; e = e->r.expr) {
    remaining--;
    if (e->type) {
      close_push_run();
      ins_byte(F_EXPAND_VARARGS);
      ins_u8_operand(remaining, "arguments");
    }
  }
}

void update_branch_list(parse_node_t *chain, const char *what) {
  // The jumps land here, so pending pushes must be written out first or they would end up behind
  // the target. Each offset is counted from its own two-byte field, and a null chain patches
  // nothing.
  close_push_run();
  for (parse_node_t *j = chain; j; j = j->v.expr) upd_short((int)j->l.number, code_size() - j->l.number, what);
}

void gen_and_or(parse_node_t *n) {
  i_generate_node(n->l.expr);
  i_generate_forward_branch((int)n->v.number);
  i_generate_node(n->r.expr);
  i_update_forward_branch("&& or ||");
  // A chain such as a && b && c keeps its earlier operands in NODE_BRANCH_LINK nodes, which were
  // written with opcode 0 and offset 0. Both are filled in here, so each operand can jump straight
  // to the end. With a field at 11 and the end at 30, the opcode goes to 10 and the offset is 19.
  for (parse_node_t *link = n->l.expr; link && link->kind == NODE_BRANCH_LINK; link = link->l.expr) {
    int at = (int)link->v.number;
    mem_block[AREA_CODE].block[at - 1] = (char)n->v.number;
    upd_short(at, code_size() - at, "&& or ||");
  }
}

void gen_if(parse_node_t *n) {
  bool negated = false;
  parse_node_t *c = n->v.expr;
  // Each leading '!' is dropped and just flips the sense of the branch.
  while (is_op(c, NODE_UNARY, F_NOT)) {
    negated = !negated;
    c = c->r.expr;
  }
  int branch = 0;
  if (c && c->kind == NODE_BINARY) {
    // The branch skips the body, so it tests the opposite of the condition: a == b uses
    // F_BRANCH_NE, and !(a == b) uses F_BRANCH_EQ. A 0 means there is no fused branch for the
    // case, as with !(a < b); the comparison is then computed as a value and tested.
    switch (c->v.number) {
      case F_EQ: branch = negated ? F_BRANCH_EQ : F_BRANCH_NE; break;
      case F_NE: branch = negated ? F_BRANCH_NE : F_BRANCH_EQ; break;
      case F_LT: branch = negated ? 0 : F_BRANCH_GE; break;
      case F_GE: branch = negated ? F_BRANCH_GE : 0; break;
      case F_GT: branch = negated ? 0 : F_BRANCH_LE; break;
      case F_LE: branch = negated ? F_BRANCH_LE : 0; break;
    }
  }
  if (branch) {
    i_generate_node(c->l.expr);
    i_generate_node(c->r.expr);
  } else {
    i_generate_node(c);
    branch = negated ? F_BRANCH_WHEN_NON_ZERO : F_BRANCH_WHEN_ZERO;
  }
  i_generate_forward_branch(branch);
  i_generate_node(n->l.expr);
  if (n->r.expr) {
    close_push_run();
    ins_byte(F_BRANCH);
    // The jump over the else part is written by hand because it must come before the target of the
    // condition's branch. That branch is resolved first and else_jump registered after it, so the
    // final update patches the right field.
    int else_jump = code_size();
    ins_short(0);
    i_update_forward_branch("if");
    push_forward_branch(else_jump);
    i_generate_node(n->r.expr);
  }
  i_update_forward_branch("if");
}

void gen_loop(parse_node_t *n) {
  // Breaks and continues belong to the innermost loop, so the outer chains are set aside and put
  // back at the end.
  parse_node_t *saved_break = branch_list[0], *saved_continue = branch_list[1];
  branch_list[0] = branch_list[1] = nullptr;
  int type = n->type;
  if (type == 2) foreach_depth++;
  parse_node_t *test = n->r.expr;
  // The test is generated below the body, so a loop that tests first must enter by jumping down to
  // it. Type 0 runs its body before the first test, and a missing or constant nonzero test needs
  // no entry jump.
  bool jump_to_test = test && type != 0 && !(test->kind == NODE_NUMBER && test->v.number != 0);
  close_push_run();
  if (jump_to_test) i_generate_forward_branch(F_BRANCH);
  int top = code_size();
  i_generate_node(n->v.expr);
  // A continue lands in front of the step expression, so the step still runs before the next test.
  update_branch_list(branch_list[1], "continue");
  i_generate_node(n->l.expr);
  if (jump_to_test) i_update_forward_branch("loop");

  if (!test) {
    close_push_run();
    ins_byte(F_BBRANCH);
    ins_backward_offset(top, "loop");
  } else if (is_op(test, NODE_OP_ARGS2, F_LOOP_COND_LOCAL) ||
             is_op(test, NODE_OP_ARGS2, F_LOOP_COND_NUMBER) || is_op(test, NODE_OP, F_NEXT_FOREACH)) {
    // These opcodes carry the backward offset as their last operand, so the test itself is the
    // branch and no other opcode may come between.
    i_generate_node(test);
    ins_backward_offset(top, "loop");
  } else {
    parse_node_t *t = test;
    // Comparing with a constant 0 adds nothing to a truth test, so x != 0 and 0 != x are both
    // tested as x.
    if (is_op(t, NODE_BINARY, F_NE)) {
      if (t->r.expr && t->r.expr->kind == NODE_NUMBER && t->r.expr->v.number == 0) {
        t = t->l.expr;
      } else if (t->l.expr && t->l.expr->kind == NODE_NUMBER && t->l.expr->v.number == 0) {
        t = t->r.expr;
      }
    }
    if (is_op(t, NODE_BINARY, F_LT)) {
      i_generate_node(t->l.expr);
      i_generate_node(t->r.expr);
      close_push_run();
      ins_byte(F_BBRANCH_LT);
      ins_backward_offset(top, "loop");
    } else if (is_op(t, NODE_UNARY, F_NOT)) {
      i_generate_node(t->r.expr);
      close_push_run();
      ins_byte(F_BBRANCH_WHEN_ZERO);
      ins_backward_offset(top, "loop");
    } else if (t->kind == NODE_NUMBER) {
      // A constant zero writes no branch back, and control falls out of the loop.
      if (t->v.number != 0) {
        close_push_run();
        ins_byte(F_BBRANCH);
        ins_backward_offset(top, "loop");
      }
    } else if (is_op(t, NODE_OP_ARG, F_WHILE_DEC)) {
      // F_WHILE_DEC also ends in its own backward offset, so no separate branch opcode follows.
      i_generate_node(t);
      close_push_run();
      ins_backward_offset(top, "loop");
    } else {
      i_generate_node(t);
      close_push_run();
      ins_byte(F_BBRANCH_WHEN_NON_ZERO);
      ins_backward_offset(top, "loop");
    }
  }
  // Breaks leave past the test and the backward branch, so this has to wait until both are
  // written.
  update_branch_list(branch_list[0], "break");
  branch_list[0] = saved_break;
  branch_list[1] = saved_continue;
  if (type == 2) foreach_depth--;
}

// F_SWITCH, its header, the body, and the table after it; breaks in the
// body leave through the end of the table.
void gen_switch(parse_node_t *n) {
  // Just the switch break chain is replaced; a continue inside the switch still joins the chain of
  // the loop around it.
  parse_node_t *saved_break = branch_list[2];
  branch_list[2] = nullptr;
  i_generate_node(n->l.expr);
  close_push_run();
  ins_byte(F_SWITCH);
  // a marks a seven-byte header, one byte and three shorts, written as placeholders. The short at
  // a + 3 is filled in at the end with the distance from a to the end of the switch;
  // write_switch_table receives a as well.
  int a = code_size();
  ins_byte(0xFF);
  ins_short(0);
  ins_short(0);
  ins_short(0);
  i_generate_node(n->r.expr);
  int out = write_switch_table(n, a);
  update_branch_list(branch_list[2], "switch break");
  branch_list[2] = saved_break;
  // out is the offset field returned by the table writer; it is pointed at the code after the
  // table, the same place the breaks go.
  upd_short(out, code_size() - out, "switch break");
  upd_short(a + 3, code_size() - a, "switch");
}

// A length field counting the code bytes generated after it.
void patch_length(int field, const char *what) { upd_short(field, code_size() - field - 2, what); }

void gen_functional(parse_node_t *n) {
  int kind = (int)(n->v.number & 0xFF);
  int64_t index = n->v.number >> 8;
  int bound = 0;
  if (n->r.expr) {
    // Bound values are evaluated where the pointer is made and gathered into one aggregate.
    // Without any, F_CONST0 takes its place, so the constructor finds one value on the stack
    // either way.
    generate_expr_list(n->r.expr);
    bound = list_count(n->r.expr);
    close_push_run();
    ins_byte(F_AGGREGATE);
    ins_u16_operand(bound, "elements in an aggregate");
  } else {
    close_push_run();
    ins_byte(F_CONST0);
  }
  ins_byte(F_FUNCTION_CONSTRUCTOR);
  ins_byte(kind);
  // Bit 0x40 is the not-bindable flag. It stays in the kind byte written above but plays no part
  // in choosing the operands.
  switch (kind & ~0x40) {
    // Function numbers in the tree are compile-time definitions, and the map turns them into the
    // index used in the finished program.
    case 2: ins_short(comp_def_index_map[index]); break;
    case 3: ins_short(predefs[index].token); break;
    case 4: ins_short((int)index); break;
    case 5: {
      ins_u8_operand(index, "arguments");
      int field = code_size();
      ins_short(0);
      int saved = current_num_values;
      // Parameters inside the body are numbered after the bound values. The old count is put back
      // afterwards because functionals can be nested.
      current_num_values = bound;
      // Its frame holds the bound values and then the arguments.
      int limit = set_push_local_limit(bound + (int)index);
      i_generate_node(n->l.expr);
      close_push_run();
      set_push_local_limit(limit);
      current_num_values = saved;
      // The return belongs to the body, so it is written before the length is patched and is
      // counted in it.
      ins_byte(F_RETURN);
      patch_length(field, "function pointer");
      break;
    }
    default: break;
  }
}

void gen_efun(parse_node_t *n) {
  generate_expr_list(n->r.expr);
  close_push_run();
  // The flag shares v with the efun number and has to be masked off before instrs is indexed.
  int e = (int)(n->v.number & ~EFUN_PUSH_ZERO);
  int64_t count = n->l.number;
  // Up to three arguments the count is part of the opcode, which relies on the opcodes from
  // F_EFUN0 being consecutive: two arguments give F_EFUN0 + 2. Larger counts, and efuns without an
  // upper limit, write the count as a byte.
  if (count > 3 || instrs[e].max_arg == -1) {
    ins_byte(F_EFUNV);
    ins_short(e);
    ins_u8_operand(count, "arguments");
  } else {
    ins_byte(F_EFUN0 + (int)count);
    ins_short(e);
  }
  // Leaves a 0 on the stack where the surrounding expression needs a value after the call.
  if (n->v.number & EFUN_PUSH_ZERO) ins_byte(F_CONST0);
}

void gen_function(parse_node_t *n) {
  compiler_temp_t *def = function_def((int)n->v.number);
  close_push_run();
  function_t *row = function_row(def);
  // The run was closed above, so no push from earlier code can be written at or after the entry
  // address.
  row->address = (uint32_t)code_size();
  // The optimizer changes the tree, so it has to finish before any of the body's code is written.
  if (pragmas & PRAGMA_OPTIMIZE) optimize_function_body(n->r.expr, (int)n->l.number);
  // Hidden functions ("#..." names: default arguments, variable
  // initialisation) run in frames without locals.
  int locals = std::min((int)n->l.number, row->num_arg + row->num_local);
  // The limit tells the push packing how many local slots the frame has; it drops back to 0 after
  // the function, when no frame is open.
  set_push_local_limit(row->funcname && row->funcname[0] == '#' ? 0 : locals);
  i_generate_node(n->r.expr);
  close_push_run();
  set_push_local_limit(0);
}

void gen_seq(parse_node_t *n) {
  // Statement lists can be very long: walk the chain without recursion.
  std::vector<parse_node_t *> stack;
  stack.push_back(n);
  while (!stack.empty()) {
    parse_node_t *cur = stack.back();
    stack.pop_back();
    if (!cur) continue;
    if (cur->kind == NODE_SEQ) {
      // The right side is pushed first so that the left one is popped and generated first, keeping
      // source order. Nested sequence nodes are unfolded here and do not count towards the depth
      // limit.
      stack.push_back(cur->r.expr);
      stack.push_back(cur->l.expr);
    } else {
      i_generate_node(cur);
    }
  }
}

void internal_error(parse_node_t *n) {
  yyerror("internal compiler error: node kind %d near line %i cannot be generated", n->kind,
          line_being_generated);
}

void gen_node(parse_node_t *n) {
  switch (n->kind) {
    case NODE_RETURN:
      close_push_run();
      // The exits come before the returned value is evaluated, while the loops' state is still on
      // top of the stack; a value pushed first would lie above it.
      for (int i = 0; i < foreach_depth; i++) ins_byte(F_EXIT_FOREACH);
      if (n->r.expr) {
        i_generate_node(n->r.expr);
        close_push_run();
        ins_byte(F_RETURN);
      } else {
        ins_byte(F_RETURN_ZERO);
      }
      break;
    case NODE_SEQ: gen_seq(n); break;
    case NODE_OP:
      close_push_run();
      ins_byte((int)n->v.number);
      break;
    case NODE_OP_ARG: gen_op_arg(n); break;
    case NODE_OP_ARGS2:
      close_push_run();
      ins_byte((int)n->v.number);
      ins_u8_operand(n->l.number, "local variables");
      // The loop limit is a full integer in this form and a local slot in the other.
      if (n->v.number == F_LOOP_COND_NUMBER) {
        ins_int(n->r.number);
      } else {
        ins_u8_operand(n->r.number, "local variables");
      }
      break;
    case NODE_UNARY:
      i_generate_node(n->r.expr);
      close_push_run();
      ins_byte((int)n->v.number);
      break;
    case NODE_UNARY_ARG:
      i_generate_node(n->r.expr);
      // v and l have the same meaning as in NODE_OP_ARG, so the opcode and its operand go through
      // the same code once the operand expression is done.
      gen_op_arg(n);
      break;
    case NODE_BINARY:
    case NODE_BINARY_BYTE:
      i_generate_node(n->l.expr);
      i_generate_node(n->r.expr);
      close_push_run();
      ins_byte((int)n->v.number);
      // In the byte forms the low byte of type is an extra operand written behind the opcode.
      if (n->kind == NODE_BINARY_BYTE) ins_byte(n->type & 0xFF);
      break;
    case NODE_TERNARY:
    case NODE_TERNARY_BYTE:
      i_generate_node(n->l.expr);
      // The second and third operands hang on an inner node, which also holds the opcode.
      i_generate_node(n->r.expr->l.expr);
      i_generate_node(n->r.expr->r.expr);
      close_push_run();
      ins_byte((int)n->r.expr->v.number);
      if (n->kind == NODE_TERNARY_BYTE) ins_byte(n->r.expr->type & 0xFF);
      break;
    case NODE_CONTROL_JUMP: {
      close_push_run();
      ins_byte(F_BRANCH);
      // v first selects the list and is then reused as the link to the next jump, while l becomes
      // the position of the offset field. The selector is therefore read before the node is
      // chained, and the node cannot be generated twice.
      int which = (int)n->v.number;
      n->l.number = code_size();
      ins_short(0);
      n->v.expr = branch_list[which];
      branch_list[which] = n;
      break;
    }
    case NODE_LOOP: gen_loop(n); break;
    case NODE_CALL_COUNT:
      generate_expr_list(n->r.expr);
      close_push_run();
      // After the error a masked count is still written, so generation carries on with
      // instructions of the normal length.
      if (n->l.number > 0xFFFF) {
        yyerror("too many elements in aggregate/argument list, near line %i", line_being_generated);
      }
      ins_byte((int)n->v.number);
      ins_short((int)(n->l.number & 0xFFFF));
      break;
    case NODE_CALL_FUNCTION: {
      generate_expr_list(n->r.expr);
      close_push_run();
      int64_t index = n->l.number;
      // Just this opcode takes a compile-time definition number that needs translating; for the
      // others the index is written as it stands.
      if (n->v.number == F_CALL_FUNCTION_BY_ADDRESS) index = comp_def_index_map[index];
      ins_byte((int)n->v.number);
      ins_u16_operand(index, "functions");
      ins_u8_operand(list_count(n->r.expr), "arguments");
      break;
    }
    case NODE_CALL_INHERITED:
      generate_expr_list(n->r.expr);
      close_push_run();
      ins_byte((int)n->v.number);
      // Two numbers share l: bits 16 to 23 go into the byte and the low 16 bits into the short. A
      // value of 0x20005 is written as 2 and then 5.
      ins_byte((int)((n->l.number >> 16) & 0xFF));
      ins_short((int)(n->l.number & 0xFFFF));
      ins_u8_operand(list_count(n->r.expr), "arguments");
      break;
    case NODE_AND_OR: gen_and_or(n); break;
    case NODE_NULLISH:
      i_generate_node(n->l.expr);
      i_generate_forward_branch(F_NULLISH);
      i_generate_node(n->r.expr);
      i_update_forward_branch("??");
      break;
    case NODE_LOGICAL_ASSIGN:
      i_generate_node(n->l.expr);
      i_generate_forward_branch((int)n->v.number);
      i_generate_node(n->r.expr);
      close_push_run();
      ins_byte(F_ASSIGN_VALUE);
      // The branch is resolved behind the assignment, so when it is taken both the right side and
      // the store are skipped.
      i_update_forward_branch("logical assign");
      break;
    case NODE_LVALUE_EFUN:
      i_generate_node(n->l.expr);
      // The first list element is passed over. Each later one puts its lvalue on the stack and
      // F_VOID_ASSIGN stores into it after the call.
      for (parse_node_t *e = n->r.expr ? n->r.expr->r.expr : nullptr; e; e = e->r.expr) {
        i_generate_node(e->l.expr);
        close_push_run();
        ins_byte(F_VOID_ASSIGN);
      }
      break;
    case NODE_FOREACH: {
      i_generate_node(n->v.expr);
      close_push_run();
      ins_byte(F_FOREACH);
      ins_byte(foreach_flags(n));
      for (parse_node_t *var : {n->l.expr, n->r.expr}) {
        if (!var) continue;
        // A foreach has one or two variables, and the width of each operand depends on whether the
        // variable is global or local.
        if (var->v.number == F_GLOBAL_LVALUE) {
          ins_u16_operand(var->l.number, "global variables");
        } else {
          ins_u8_operand(var->l.number, "local variables");
        }
      }
      break;
    }
    case NODE_IF: gen_if(n); break;
    case NODE_BRANCH_LINK:
      i_generate_node(n->l.expr);
      close_push_run();
      // Neither the opcode nor the target is known yet. The position of the offset is kept in v,
      // and gen_and_or fills in both when the whole chain has been written.
      ins_byte(0);
      n->v.number = code_size();
      ins_short(0);
      i_generate_node(n->r.expr);
      break;
    case NODE_PARAMETER: {
      // With two bound values, parameter 0 is read from slot 2.
      int index = current_num_values + (int)n->v.number;
      if (!try_to_push(PUSH_KIND_LOCAL, index)) {
        close_push_run();
        ins_byte(F_LOCAL);
        ins_u8_operand(index, "local variables");
      }
      break;
    }
    case NODE_PARAMETER_LVALUE:
      close_push_run();
      ins_byte(F_LOCAL_LVALUE);
      ins_u8_operand(current_num_values + n->v.number, "local variables");
      break;
    case NODE_EFUN: gen_efun(n); break;
    case NODE_ANON_FUNC: {
      int saved = foreach_depth;
      // The body runs in a frame of its own, so a return in it must not exit the foreach loops
      // around the place where the function is created.
      foreach_depth = 0;
      close_push_run();
      ins_byte(F_FUNCTION_CONSTRUCTOR);
      // 8 is the kind of an anonymous function and 0x40 the not-bindable flag, giving 0x48. The
      // bytes after it are the argument count and the number of further locals, which together
      // make up the frame.
      ins_byte(n->v.number & 0x10000 ? 0x48 : 8);
      ins_byte((int)(n->v.number & 0xFF));
      ins_byte((int)(n->l.number & 0xFF));
      int field = code_size();
      ins_short(0);
      int limit = set_push_local_limit((int)(n->v.number & 0xFF) + (int)(n->l.number & 0xFF));
      i_generate_node(n->r.expr);
      close_push_run();
      set_push_local_limit(limit);
      patch_length(field, "function pointer");
      foreach_depth = saved;
      break;
    }
    case NODE_REAL:
      close_push_run();
      ins_byte(F_REAL);
      ins_real(n->v.real);
      break;
    case NODE_NUMBER: gen_number(n->v.number); break;
    case NODE_STRING: gen_string(n->v.number); break;
    case NODE_FUNCTIONAL: gen_functional(n); break;
    case NODE_CATCH: {
      close_push_run();
      ins_byte(F_CATCH);
      int field = code_size();
      ins_short(0);
      // A return in the body may find values of the enclosing expression
      // above the state of the loops outside the catch; F_RETURN releases
      // them all and the frame's end kills the loops' references.
      int saved_foreach_depth = foreach_depth;
      foreach_depth = 0;
      i_generate_node(n->r.expr);
      foreach_depth = saved_foreach_depth;
      close_push_run();
      ins_byte(F_END_CATCH);
      // This offset is counted from the field itself and reaches past F_END_CATCH, unlike
      // patch_length, which leaves out the field's own two bytes.
      upd_short(field, code_size() - field, "catch");
      break;
    }
    case NODE_TIME_EXPRESSION:
      close_push_run();
      ins_byte(F_TIME_EXPRESSION);
      i_generate_node(n->r.expr);
      close_push_run();
      ins_byte(F_END_TIME_EXPRESSION);
      break;
    case NODE_FUNCTION: gen_function(n); break;
    case NODE_SWITCH_RANGE:
    case NODE_SWITCH_STRING:
    case NODE_SWITCH_DIRECT:
    case NODE_SWITCH_NUMBER: gen_switch(n); break;
    case NODE_CASE_NUMBER:
    case NODE_CASE_STRING:
    case NODE_DEFAULT: switch_label_reached(n); break;
    default:
      // Foreach headers are built by a later grammar action.
      internal_error(n);
      break;
  }
}

// The fewest bytes gen_node writes for root's tree, however the pushes
// pack: what each node writes itself, at least, and the subtrees it
// generates (a loop's test and a condition's comparison or '!' may be folded
// into the branch, so they count only as that).  The most a node counts is
// kMostCountedPerNode (a switch's head and the branch after its body).
constexpr int kMostCountedPerNode = 10;

int64_t least_code_bytes(const parse_node_t *root) {
  // Kept between calls to reuse its storage, and emptied by the assign. An explicit work list also
  // means that deeply nested trees use no recursion here.
  static std::vector<const parse_node_t *> todo;
  todo.assign(1, root);
  int64_t bytes = 0;
  auto list = [](const parse_node_t *e) {
    // Pushes the elements' values and not the list nodes, which write no code that is sure to
    // appear.
    for (; e; e = e->r.expr) todo.push_back(e->v.expr);
  };
  while (!todo.empty()) {
    const parse_node_t *n = todo.back();
    todo.pop_back();
    if (!n) continue;
    switch (n->kind) {
      case NODE_SEQ: todo.push_back(n->l.expr); todo.push_back(n->r.expr); break;
      case NODE_FUNCTION: todo.push_back(n->r.expr); break;
      case NODE_LOOP: todo.push_back(n->v.expr); todo.push_back(n->l.expr); break;
      case NODE_OP: case NODE_OP_ARG: case NODE_PARAMETER: case NODE_NUMBER: case NODE_STRING:
        // A push inside a run may cost as little as its one operand byte, so no more than that can
        // be counted.
        bytes += 1;
        break;
      case NODE_PARAMETER_LVALUE: bytes += 2; break;
      case NODE_OP_ARGS2: case NODE_CONTROL_JUMP: bytes += 3; break;
      case NODE_REAL: bytes += 9; break;
      case NODE_RETURN: case NODE_UNARY: case NODE_UNARY_ARG:
        bytes += 1;
        todo.push_back(n->r.expr);
        break;
      case NODE_BINARY: case NODE_BINARY_BYTE:
        bytes += 1;
        todo.push_back(n->l.expr);
        todo.push_back(n->r.expr);
        break;
      case NODE_TERNARY: case NODE_TERNARY_BYTE:
        bytes += 1;
        todo.push_back(n->l.expr);
        todo.push_back(n->r.expr->l.expr);
        todo.push_back(n->r.expr->r.expr);
        break;
      case NODE_AND_OR: case NODE_NULLISH: case NODE_BRANCH_LINK: case NODE_LOGICAL_ASSIGN:
        // Three bytes are the branch opcode and its two-byte offset; the fourth is F_ASSIGN_VALUE.
        bytes += n->kind == NODE_LOGICAL_ASSIGN ? 4 : 3;
        todo.push_back(n->l.expr);
        todo.push_back(n->r.expr);
        break;
      case NODE_CALL_COUNT: case NODE_EFUN: bytes += 3; list(n->r.expr); break;
      case NODE_CALL_FUNCTION: bytes += 4; list(n->r.expr); break;
      // Opcode, one byte, a short and the argument count make 5.
      case NODE_CALL_INHERITED: bytes += 5; list(n->r.expr); break;
      case NODE_LVALUE_EFUN:
        todo.push_back(n->l.expr);
        for (const parse_node_t *e = n->r.expr ? n->r.expr->r.expr : nullptr; e; e = e->r.expr) {
          bytes += 1;
          todo.push_back(e->l.expr);
        }
        break;
      case NODE_FOREACH: bytes += 2; todo.push_back(n->v.expr); break;
      case NODE_IF: {
        const parse_node_t *c = n->v.expr;
        while (is_op(c, NODE_UNARY, F_NOT)) c = c->r.expr;
        // A folded comparison leaves just its operands to count. The range test relies on the
        // comparison opcodes lying together from F_EQ to F_GT.
        if (c && c->kind == NODE_BINARY && c->v.number >= F_EQ && c->v.number <= F_GT) {
          todo.push_back(c->l.expr);
          todo.push_back(c->r.expr);
        } else {
          todo.push_back(c);
        }
        // One branch with its offset is 3 bytes, and an else part adds the jump over it.
        bytes += n->r.expr ? 6 : 3;
        todo.push_back(n->l.expr);
        todo.push_back(n->r.expr);
        break;
      }
      case NODE_SWITCH_RANGE: case NODE_SWITCH_STRING: case NODE_SWITCH_DIRECT: case NODE_SWITCH_NUMBER:
        // F_SWITCH, its byte and its three shorts already make 8; the rest is for the branch out
        // of the body.
        bytes += kMostCountedPerNode;
        todo.push_back(n->l.expr);
        todo.push_back(n->r.expr);
        break;
      // Constructor, kind, argument count, local count and the two-byte length make 6.
      case NODE_ANON_FUNC: bytes += 6; todo.push_back(n->r.expr); break;
      case NODE_FUNCTIONAL:
        // The least is F_CONST0, the constructor and the kind byte. Just kind 5 has a body whose
        // code is written inline.
        bytes += 3;
        list(n->r.expr);
        if (((n->v.number & 0xFF) & ~0x40) == 5) todo.push_back(n->l.expr);
        break;
      case NODE_CATCH: bytes += 4; todo.push_back(n->r.expr); break;
      case NODE_TIME_EXPRESSION: bytes += 2; todo.push_back(n->r.expr); break;
      default: break;  // case labels: their rows are the switch's
    }
  }
  return bytes;
}

}  // namespace

// Run this before a new compile, so that no jump chain, depth or sum left by an earlier one
// carries over.
void generate_reset() {
  icode_reset();
  branch_list[0] = branch_list[1] = branch_list[2] = nullptr;
  foreach_depth = 0;
  current_num_values = 0;
  node_depth = 0;
  least_code_counted = 0;
}

void count_function_code(const parse_node_t *definition) {
  // While the trees hold too few nodes to count past the bound, nothing is
  // walked: an ordinary file pays nothing for the count.  A function not
  // walked counts 0, which only keeps the sum below the code it makes.
  if ((int64_t)tree_blocks_in_use() * NODES_PER_BLOCK * kMostCountedPerNode <= 0xFFFF) return;
  // Counting starts once the blocks in use could hold at least 6554 nodes, since 6554 times 10 is
  // 65540, just over the limit. The sum is a lower bound, so going past 65535 proves that the
  // finished code would not fit.
  least_code_counted += least_code_bytes(definition);
  if (least_code_counted > 0xFFFF) {
    end_compile_past_bound("Program too large: at least %lld bytes of code (limit 65535)",
                           (long long)least_code_counted);
  }
}

void i_generate_node(parse_node_t *node) {
  if (!node) return;
  // The subtree is dropped before node_depth is raised, so the count stays balanced for the nodes
  // above it.
  if (node_depth >= kMaxDepth) {
    yyerror("Expression nested too deeply.");
    return;
  }
  node_depth++;
  // A line of 0 means the node has none, and the line then in force stays. Recording just the
  // changes keeps the line table short.
  if (node->line && (int)node->line != line_being_generated) switch_to_line((int)node->line);
  gen_node(node);
  node_depth--;
}

int generate(parse_node_t *node) {
  // After a parse error the tree may be incomplete, so nothing is generated and it is not released
  // here.
  if (num_parse_error) return 0;
  int start = code_size();
  i_generate_node(node);
  // Pushes still waiting in a run are not in the code yet; they must be written before the size is
  // checked and the next tree begins.
  close_push_run();
  // The nodes are gone after this call, so node must not be used below it or by the caller
  // afterwards.
  release_tree();
  // Code offsets and the program size are 16-bit.
  if (code_size() > 0xFFFF) yyerror("Program too large: %d bytes of code (limit 65535)", code_size());
  return start;
}
