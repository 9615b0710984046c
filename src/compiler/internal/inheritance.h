// Inheritance: the inherit statement and the merging of an inherited
// program's classes, variables and functions into the compile; calls
// qualified by an inherit ("::f", "name::f"); the overload warnings.
#pragma once

#include <cstdint>

struct parse_node_t;
struct program_t;

// The inherit statement.  type_mod: the modifiers written on it; name: the
// file as written.  0 when the inherit is merged; 1 when the parse must stop
// (an error was reported, or the file is not loaded yet and inherit_file
// names it).  *result_node is set to null.
int rule_inheritence(parse_node_t **result_node, int type_mod, const char *name);
// Enters the classes of prog into this compile (an identical class already
// known is entered once; a differing one is reported).
void copy_structures(program_t *prog);
// Enters the global variables of from, its inherited ones first, with the
// modifiers type of the inherit.
void copy_variables(program_t *from, int type);

// Rewrites in place a class type that belongs to program from into this
// compile's class number for the same class name.
void fix_class_type(uint16_t *t, program_t *from);
// Fills node as an inherited call of the function name (a shared string) in
// prog: 1 found, 0 not found, -1 found but private.
int find_matching_function(program_t *prog, const char *name, parse_node_t *node);
// "::f(args)" (qualifier null), "name::f(args)" and "type::f(args)".
parse_node_t *rule_call_inherited(const char *qualifier, const char *name, parse_node_t *args);
// A call of a name the grammar spelled as "f", "::f" or "name::f".
parse_node_t *rule_function_call_name(const char *name, parse_node_t *args);
// The inherit name a basic-type keyword stands for in "type::f()".
const char *basic_type_inherit_name(int type);

// Overload warnings: recorded while inherits merge, dropped for a function
// this file defines itself, issued (or discarded) at the end of the compile.
void drop_overload_warnings(const char *name);
void issue_overload_warnings();
void discard_overload_warnings();
