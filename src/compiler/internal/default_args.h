// Default argument values: each parameter written `name: (: expr :)` gets a
// hidden function "#__<seq>_<function>_<parameter>" that returns the
// functional; a call that leaves the parameter out runs it.
#pragma once

struct parse_node_t;

// After the function numbered fn (with its num_arg parameters, the first
// locals of the compile) has been entered with a body: checks the defaults,
// defines the hidden functions, records them in the function's row and
// lowers its minimum argument count.  Returns tree with the hidden
// functions' trees appended.
parse_node_t *add_default_arguments(int fn, const char *name, int num_arg, bool ellipsis,
                                    parse_node_t *tree);
