// Class instances: an array_t block held by a T_CLASS value, members in
// declaration order.
#pragma once

#include <cstdint>

struct array_t;

// Live class instances and their bytes.
extern uint64_t num_classes;
extern uint64_t total_class_size;

// A class instance of n members (n >= 0, unchecked), count 1, every member
// const0u.  The block always has room for at least one member.
array_t *allocate_class(int n);
// Drops one reference; at the last one releases the members (last first) and
// the block.
void free_class(array_t *c);
// Releases a class block whose count reached zero (members last first).
// Used by free_compound.
void dealloc_class(array_t *c);
