// Parse-tree dumps for developers: S-expression text and one-line JSON.
#pragma once

#include <string>

struct parse_node_t;

// The flattened tree as S-expressions, one per line, no final line feed.
std::string dump_tree_text(parse_node_t *tree);
// Prints dump_tree_text to standard output.
void dump_tree(parse_node_t *tree);
// The JSON document of both trees of a compile, compact, without line feed.
std::string program_ast_json(const char *file, parse_node_t *main_tree, parse_node_t *init_tree);
// Prints program_ast_json and a line feed to standard output.
void dump_program_ast_json(const char *file, parse_node_t *main_tree, parse_node_t *init_tree);
