// Reference loops a snippet leaves behind.  Values are freed by reference
// count, so arrays, classes and mappings that refer to one another in a loop
// (an array holding itself) outlive the snippet whose variables made them:
// before the snippet object goes, the loops among the containers that
// nothing but its variables holds are opened.
#pragma once

struct svalue_t;

// Drops the references among the containers reachable from the n values at
// roots that nothing outside those values holds (counted by reference
// counts), so that they all go with the roots.  Containers held from
// elsewhere, and everything they reach, are left untouched.  A loop through
// mapping keys or function pointers only is left as it is.
void open_loops_held_only_by(svalue_t *roots, int n);
