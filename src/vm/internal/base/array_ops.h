// Array operators and sort orders: concatenation, the set operations
// ("-", "&", "|") built on a private sort that groups equal values, value
// equality for grouping, the built-in orders of sort_array and its callback
// order, and the quicksort used when "sane sorting" is off.
//
// Grouping order: payloads compared as signed 64-bit integers, then type
// codes.  Numbers group by value, floats by bit pattern, strings by text once
// shared, everything else by identity; 0 and undefined 0 are one value.
#pragma once

#include "vm/internal/base/svalue.h"

struct function_to_call_t;

// The callback that sort_array_cmp calls; set by sort_array for the length of
// one sort and restored afterwards, so sorts may nest.
extern function_to_call_t *sort_array_ftc;

// Each takes over both operand references and returns a new reference.
// p's elements then r's.  Raises "result of array addition is greater than
// maximum array size.\n" before either operand is touched.
array_t *add_array(array_t *p, array_t *r);
// Elements of minuend not in subtrahend, minuend's order and repetitions.
array_t *subtract_array(array_t *minuend, array_t *subtrahend);
// Elements of a2 that occur in a1, ascending in the grouping order.
array_t *intersect_array(array_t *a1, array_t *a2);
// a1, then the elements of a2 not in a1.  Raises "result of array union could
// be greater than maximum array size.\n" when the sizes add up past the limit.
array_t *union_array(array_t *a1, array_t *a2);

// A malloc'd run of inlist->size slots holding one reference to each element,
// ascending in the grouping order; null for an empty array.  Destructed
// objects become undefined 0 in inlist itself; strings are shared.  When
// inlist's count is at most 1 its elements are moved out (its slots are left
// T_INVALID, so releasing it releases only the block).  The owner releases
// every slot and then frees the run.
svalue_t *alist_sort(array_t *inlist);

// Equality for grouping by key: same type, and numbers and blocks by payload,
// strings by text, floats by value (0.0 equals -0.0, NaN equals nothing).
int sameval(const svalue_t *a, const svalue_t *b);

// Built-in orders of sort_array over svalue_t slots: numbers, floats and
// strings among their own kind, arrays by their first elements.  Anything
// else raises the homogeneity error.
int builtin_sort_array_cmp_fwd(const void *a, const void *b);
int builtin_sort_array_cmp_rev(const void *a, const void *b);
// The callback order through sort_array_ftc: -1, 0 or 1 from the sign of a
// number result; any other result, or a missing function, is 0.
int sort_array_cmp(const void *a, const void *b);

// Quicksort of slots left..right of base (elements of `size` bytes, at most
// index limit), exchanging slots whole.  Equal elements end in no defined
// order.
void qSort(void *base, int left, int right, int size, int limit,
           int (*cmp)(const void *, const void *));

// Sorts n svalue_t slots by cmp.  cmp may raise an LPC error: the slots are
// only rearranged once every comparison is done, so an error leaves them as
// they were (each value still held exactly once).
void sort_svalues(svalue_t *v, int n, int (*cmp)(const void *, const void *));
