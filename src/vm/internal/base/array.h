// Arrays: reference-counted blocks of values, elements inside the block.
// Class instances use the same record (class.h).
#pragma once

#include <cstdint>

#include "vm/internal/base/svalue.h"

struct array_t {
  uint32_t ref;
  int32_t size;       // number of elements
  statgroup_t stats;  // usage statistics charged for the elements
  svalue_t item[];    // the elements, in the same block
};

// The shared empty array.  Allocators hand it out without adding a
// reference; releasing it lowers its count but never frees it, so only its
// identity, never its count, decides anything.
extern array_t the_null_array;

// Live array blocks and their bytes (header plus every element slot).
extern uint64_t num_arrays;
extern uint64_t total_array_size;

// A block of n zeroed (T_INVALID) slots, count 1, no size check: the maker
// fills every slot before anyone else sees it.
array_t *int_allocate_empty_array(unsigned n);
// The same with the size check: n below 0 or above "maximum array size"
// raises "Illegal array size.\n"; n = 0 gives the_null_array.
array_t *allocate_empty_array(int n);
// As allocate_empty_array, with every slot const0.
array_t *allocate_array(int n);
// A new array with counted copies of p's elements (destructed objects become
// const0u); p keeps its reference.  Size-checked like allocate_empty_array.
array_t *copy_array(array_t *p);
// Reallocates p to n slots; no slot is copied, released or initialised.
// n = 0 releases the block (not its elements) and gives the_null_array.
array_t *resize_array(array_t *p, unsigned n);
// Releases every element (last first), then the block.
void dealloc_array(array_t *p);
// Drops one reference; the last one releases elements and block.
void free_array(array_t *p);
// Drops one reference; the last one releases only the block (its element
// references were moved elsewhere).
void free_empty_array(array_t *p);

// Owns one reference to an array that native code is filling or is about to
// hand on: an error that unwinds before hand_over frees the array with what
// it holds so far.  Slots not filled yet hold nothing to release (as
// allocated, or const0); a filled one holds its reference.
class array_hold_t {
 public:
  explicit array_hold_t(array_t *arr) : arr_(arr) {}
  array_hold_t(const array_hold_t &) = delete;
  array_hold_t &operator=(const array_hold_t &) = delete;
  ~array_hold_t() {
    if (arr_) free_array(arr_);
  }
  // The array, whose reference the caller keeps from now on.
  array_t *hand_over() {
    array_t *arr = arr_;
    arr_ = nullptr;
    return arr;
  }

 private:
  array_t *arr_;
};
// The inclusive range from..to of p, consuming the caller's reference to p.
// A block held only by the caller is reused in place.  A slice longer than
// "maximum array size" raises "array slice too big".
array_t *slice_array(array_t *p, int from, int to);
// Joins the string elements of arr (others skipped) with the first del_len
// bytes of del between them; a new malloc'd counted string.
char *implode_string(array_t *arr, const char *del, int del_len);
