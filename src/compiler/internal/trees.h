// Parse trees: the node record, its kinds, the block allocator and the small
// tree helpers the grammar actions use (integer folding, ranges, discarding
// unused values).
#pragma once

#include <cstdint>

union parse_value_t {
  int64_t number;
  double real;
  struct parse_node_t *expr;
};

struct parse_node_t {
  int32_t kind;        // NODE_*; an expression list's length in its first element
  uint32_t line;       // running source line at creation; 0 = none of its own
  uint16_t type;       // compile-time type code (CT_*); a few kinds reuse it
  parse_value_t v, l, r;  // operands; meaning depends on kind
};

enum node_kind_t : int16_t {
  NODE_RETURN = 0,
  NODE_SEQ,
  NODE_OP,
  NODE_OP_ARG,
  NODE_OP_ARGS2,
  NODE_UNARY,
  NODE_UNARY_ARG,
  NODE_BINARY,
  NODE_BINARY_BYTE,
  NODE_TERNARY,
  NODE_TERNARY_BYTE,
  NODE_CONTROL_JUMP,
  NODE_LOOP,
  NODE_CALL_COUNT,
  NODE_CALL_FUNCTION,
  NODE_CALL_INHERITED,
  NODE_AND_OR,
  NODE_NULLISH,
  NODE_LOGICAL_ASSIGN,
  NODE_FOREACH,
  NODE_LVALUE_EFUN,
  NODE_SWITCH_RANGE,
  NODE_SWITCH_STRING,
  NODE_SWITCH_DIRECT,
  NODE_SWITCH_NUMBER,
  NODE_CASE_NUMBER,
  NODE_CASE_STRING,
  NODE_DEFAULT,
  NODE_IF,
  NODE_BRANCH_LINK,
  NODE_PARAMETER,
  NODE_PARAMETER_LVALUE,
  NODE_EFUN,
  NODE_ANON_FUNC,
  NODE_REAL,
  NODE_NUMBER,
  NODE_STRING,
  NODE_FUNCTIONAL,
  NODE_CATCH,
  NODE_TIME_EXPRESSION,
  NODE_FUNCTION,
};

// NODE_EFUN: the efun returns nothing but its value is used; push 0 after it.
constexpr int EFUN_PUSH_ZERO = 0x400;

// Nodes come from blocks of this many; blocks are reused between trees.
constexpr int NODES_PER_BLOCK = 256;

// A node whose line is the current running line; other fields are stale.
parse_node_t *new_node();
// The same with line 0.
parse_node_t *new_node_no_line();
// Gives back a node that no tree holds (an operand folded into another):
// the next new node reuses it, so a fold of a long run of constants keeps
// one node, not one per operand.
void discard_node(parse_node_t *n);
// Gives back the nodes of an expression that a fold dropped whole, so that
// they count against no bound: no tree may hold any of them.  Operands of
// the kinds not walked here (conditionals, function pointers, closures)
// stay unused until the trees are released.
void discard_tree(parse_node_t *root);
// The result of a binary operator's rule: when it is the left operand, a
// constant right operand was folded into it and its node is discarded.
parse_node_t *folded(parse_node_t *result, parse_node_t *left, parse_node_t *right);
// Moves every block in use to the free list (nothing is freed).
void release_tree();
// Releases and frees every block (end of a compile).
void free_tree();
// Marks the end of a function definition: one definition's trees, with the
// global initialisers read before it, may hold at most
// MOST_NODES_ONE_DEFINITION nodes; a new block past that ends the compile
// with "Program too large".  Far more than 65,535 bytes of code can take
// once folding and dead code are set aside, so only a compile that must
// fail meets it, before its trees grow with the rest of the file.
constexpr int MOST_NODES_ONE_DEFINITION = 1 << 19;
void tree_definition_closed();
// Blocks in use / on the free list (for tests and statistics).
int tree_blocks_in_use();
int tree_blocks_free();

// Builders used throughout the grammar actions.
parse_node_t *make_number_node(int64_t value);  // type int, or mixed for 0
parse_node_t *make_unary(int op, parse_node_t *operand, uint16_t type);
parse_node_t *make_binary(int op, parse_node_t *left, parse_node_t *right, uint16_t type);
parse_node_t *make_seq(parse_node_t *left, parse_node_t *right);  // no line
// The definition of function `num` with its body; no line.
parse_node_t *make_function_node(int num, parse_node_t *body);

// op is F_MOD, F_AND, F_OR, F_XOR, F_LSH or F_RSH; name its source text.
parse_node_t *binary_int_op(parse_node_t *l, parse_node_t *r, int op, const char *name);
parse_node_t *make_range_node(int opcode, parse_node_t *expr, parse_node_t *l, parse_node_t *r);
// The side effects of expr without its value, or null when nothing must run.
parse_node_t *insert_pop_value(parse_node_t *expr);
// insert_pop_value, warning when the whole expression vanished.
parse_node_t *pop_value(parse_node_t *expr);
// The side effects of every element of an expression list.
parse_node_t *throw_away_call(parse_node_t *list);
// An array literal without spread elements (`x...`): its length and the
// place of each element are known while compiling, so folds may use them.
bool is_fixed_array_literal(const parse_node_t *n);
