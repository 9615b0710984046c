// Whole-mapping operations on top of the hash table: the literal, addition
// and in-place addition, composition, keys and values, map() and filter() on
// a mapping, unique_mapping(), and helpers with which native code fills
// result mappings under string keys.
//
// Results and targets are checked against "maximum mapping size" as
// insertion does ("Mapping exceeded maximum allowed size of %d.\n").
#pragma once

#include "vm/internal/base/svalue.h"

struct mapping_t;

// A new mapping from the n values (n even, key then value) starting at
// `values` on the value stack; later pairs win on equal keys.  The stack
// values are consumed (on an error too: the caller just lowers sp).
mapping_t *load_mapping_from_aggregate(svalue_t *values, int n);
// A new mapping m1 + m2 (m2 wins on equal keys); the operands keep their
// references.
mapping_t *add_mapping(mapping_t *m1, mapping_t *m2);
// Stores every pair of source into target (source wins).  With
// release_on_failure set, target is released before a size or memory error
// is raised; otherwise it keeps the pairs added so far.
void add_to_mapping(mapping_t *target, mapping_t *source, int release_on_failure);
// m1 with each value v replaced by m2[v], pairs whose value is no key of m2
// removed.  With copy set m1 is left alone and a new mapping returned;
// otherwise m1 itself is changed and returned.
mapping_t *compose_mapping(mapping_t *m1, mapping_t *m2, int copy);
// New arrays of the keys and of the values, in traversal order (matching
// order for one unchanged mapping); destructed objects read as undefined 0.
array_t *mapping_indices(mapping_t *m);
array_t *mapping_values(mapping_t *m);

// map() on a mapping: `arg` is the mapping argument's stack slot, followed by
// the callback and its extra arguments (num_arg values in all, arg to sp).
// The slot ends up holding the mapped mapping (a private copy when the
// mapping was shared); the other arguments are popped.
void map_mapping(svalue_t *arg, int num_arg);
// filter() on a mapping: pops all num_arg arguments and pushes a new mapping
// of the pairs for which the callback returned anything but a number 0.
void filter_mapping(svalue_t *arg, int num_arg);

// Native fillers under a string key (shared for the node; the caller's text
// is only read).  A second store under a key replaces the first value.
// The value slot for key, its old value released; the caller stores into it.
svalue_t *insert_in_mapping(mapping_t *m, const char *key);
void add_mapping_pair(mapping_t *m, const char *key, LPC_INT n);
void add_mapping_string(mapping_t *m, const char *key, const char *text);
// Takes over the counted malloc'd string; released if storing fails.
void add_mapping_malloced_string(mapping_t *m, const char *key, char *malloced);

// Stores into dst every key of src (traversal order) with a value made by
// copy(source value, destination slot): the deep copy of a mapping passes its
// value deep-copier and a dst fresh from allocate_mapping(0).
void copy_mapping_entries(mapping_t *src, mapping_t *dst, void (*copy)(const svalue_t *, svalue_t *));

