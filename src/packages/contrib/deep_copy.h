// Deep copy of values: arrays, mappings, classes and buffers are copied level
// by level; every other value is shared by reference.
#pragma once

struct svalue_t;

// Writes into the slot `to`, which holds nothing to release, a copy of *from
// with the same type and subtype.  Mapping keys are shared, not copied;
// function pointers and their bound arguments are shared.  Nesting deeper
// than 100 container levels raises "Mappings, arrays and/or classes nested
// too deep (100) for copy() -- possibly a reference loop; see has_cycle()\n";
// on any error the partly built copy is released and `to` is left untouched.
void deep_copy_svalue(svalue_t *from, svalue_t *to);
