// Grammar actions of foreach: its loop variables and the loop itself.
#pragma once

struct parse_node_t;
struct ident_hash_elem_t;

// A loop variable that names an existing local or global.
parse_node_t *rule_foreach_var_name(ident_hash_elem_t *ihe);
// A loop variable declared in the header (its local index).
parse_node_t *rule_foreach_var_local(int local_index);
// A loop variable that names nothing: an error; compiles as global 0.
parse_node_t *rule_foreach_var_undefined(const char *name);
// The foreach header of one variable, or of a key and a value variable
// (second may be null).
parse_node_t *rule_foreach_vars(parse_node_t *first, parse_node_t *second);
// foreach (vars in collection) body.
parse_node_t *rule_foreach(parse_node_t *vars, parse_node_t *collection, parse_node_t *body);
// The flags byte of F_FOREACH for a foreach header node.
int foreach_flags(const parse_node_t *header);
