// Arrays that list objects: an inventory, the recursive inventory of an
// object or of several, the programs a program inherits, and every loaded
// object (the objects efun).  Hidden objects are left out unless the master
// lets the current object see them.  Every result is a new array holding a
// reference per object, or the_null_array.  Main thread only.
#pragma once

#include <vector>

struct array_t;
struct funptr_t;
struct object_t;
struct program_t;

// The objects directly inside ob, in inventory order.  override nonzero lists
// hidden objects without asking.
array_t *all_inventory(object_t *ob, int override);
// The objects inside ob at any depth, depth first (each object before its
// contents), with ob itself first when take_top.  fp, when given, filters:
// it answers 1 (take and descend), 2 or above 3 (take only), 3 (descend
// only), anything else skips the object and its contents.  A filter that
// destructs the current object ends the walk with the empty array.
array_t *deep_inventory(object_t *ob, int take_top, funptr_t *fp);
// For each object element of arr: the object itself (even hidden), then its
// deep inventory; fp filters the elements too.
array_t *deep_inventory_array(array_t *arr, funptr_t *fp);
// The object after x in a depth-first walk of everything inside root (each
// object before its contents): its first content when descend is set and it
// has any, else its next sibling or that of the nearest environment below
// root that has one; null at the end.  The walk follows the inventory links
// alone, so a chain of any depth costs no native stack; nothing may move
// objects while it runs.
object_t *next_in_tree(object_t *x, object_t *root, bool descend);
// "/"-prefixed names of the programs prog inherits directly.
array_t *inherit_list(program_t *prog);
// The same at any depth, breadth first, once per inherit path (at most 255).
array_t *deep_inherit_list(program_t *prog);
// The objects given, in order, each with a new reference (none is checked).
array_t *object_array(const std::vector<object_t *> &obs);
