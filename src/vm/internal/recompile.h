// Recompiling an object's program in place: every live object of the old
// program moves to the new one without being destructed, its global
// variables carried over by name.  Main thread only.
#pragma once

#include <string>
#include <vector>

struct object_t;
struct program_t;

// Compiles ob's file again and moves every object of its program to the
// result; returns how many moved.  Refusals and compile failures raise
// before anything changes.  An object whose variable initialisers raise is
// not counted (the error is dropped); it keeps the new program with the
// values carried over by name.
int recompile_object(object_t *ob);
// Appends the names of prog's global variables in variable-index order.
void recompile_variable_names(const program_t *prog, std::vector<std::string> &out);
