// Tree rewrites before code generation: loop conditions that test and
// branch in one instruction, and the final reads of locals that may move
// the value out (F_TRANSFER_LOCAL).
#pragma once

struct parse_node_t;

// The condition of a loop, replaced by F_LOOP_COND_LOCAL, F_LOOP_COND_NUMBER
// or F_WHILE_DEC where it fits; otherwise node itself.
parse_node_t *optimize_loop_test(parse_node_t *node);
// Marks, in a function body with num_locals locals, the last read of each
// local in straight-line code as F_TRANSFER_LOCAL.
void optimize_function_body(parse_node_t *body, int num_locals);
