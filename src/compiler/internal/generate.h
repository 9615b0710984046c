// Code generation: parse trees to bytecode in the code area.
#pragma once

#include <cstdint>

struct parse_node_t;

// Per compile-time function definition its runtime function index (filled
// before generation by the program assembly).
extern uint16_t *comp_def_index_map;

// Start of a compile: the emission state and the jump lists are emptied.
void generate_reset();
// Generates node and returns the offset where its code begins; after a
// compile error it emits nothing and returns 0.
int generate(parse_node_t *node);
// Emits node's code; null emits nothing.
void i_generate_node(parse_node_t *node);
// Counts a function definition's tree, finished while the file is parsed,
// towards the code bound: once the functions read so far surely make more
// than 65535 bytes of code, the compile ends there ("Program too large")
// instead of keeping their trees to the end of the file.
void count_function_code(const parse_node_t *definition);
