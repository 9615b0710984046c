// Lvalues into containers: elements of arrays, values of mappings, bytes of
// buffers, characters of strings and slices.  Each kind has one marker value;
// an lvalue made through a marker is valid until the next one of its kind.
#pragma once

#include <cstddef>

#include "vm/internal/base/svalue.h"

struct buffer_t;
class EGCSmartIterator;

// One character of a string held in `owner`.
struct lvalue_codepoint_t {
  int index;               // cluster index (negative counts from the end)
  svalue_t *owner;         // the slot holding the string
  EGCSmartIterator *iter;  // over the owner's string, owned here
};

// A slice being assigned.  For strings the indices are byte offsets of
// cluster boundaries.
struct lvalue_range_t {
  size_t ind1;  // first element or byte
  size_t ind2;  // one past the last
  size_t size;  // the whole container's length
  svalue_t *owner;
};

extern svalue_t global_lvalue_byte;  // T_LVALUE_BYTE; u.lvalue_byte is the byte
extern lvalue_codepoint_t global_lvalue_codepoint;
extern svalue_t global_lvalue_codepoint_sv;  // T_LVALUE_CODEPOINT
extern lvalue_range_t global_lvalue_range;
extern svalue_t global_lvalue_range_sv;  // T_LVALUE_RANGE

// Owner of the container the last lvalue points into, for reference making.
extern int lv_owner_type;
extern refed_t *lv_owner;
extern const char *lv_owner_str;

// Stack: index, container or lvalue to it (top) -> one lvalue.  `reverse`:
// the index counts from the end.
void push_indexed_lvalue(int reverse);
// Stack: first index, second index, lvalue to the container (top) -> lvalue
// to global_lvalue_range_sv.  Flag 0x10: the first index counts from the
// end; 0x1: the second one does.
void push_lvalue_range(int flags);

// Aims the character lvalue at cluster `index` of the string in owner.
void aim_lvalue_codepoint(svalue_t *owner, int index);
// Replaces the designated character by compute(old code point); returns the
// new code point.
int assign_lvalue_codepoint(int (*compute)(int old, void *arg), void *arg);
// Stores code point c (the assignment form).
void assign_lvalue_codepoint_value(LPC_INT c);
// Adds delta to the designated character's code point; returns the new one.
int add_lvalue_codepoint(LPC_INT delta);
// Replaces the designated slice by `from`: assign_ leaves from in place,
// copy_ consumes it.
void assign_lvalue_range(svalue_t *from);
void copy_lvalue_range(svalue_t *from);

// A new buffer (one reference) of the bytes of a string or of an array of
// ints 0..255.
buffer_t *svalue_to_buffer_bytes(const svalue_t *value);

// Gives up the stack's reference to a container (array, mapping, buffer or
// class) that an lvalue points into; the last reference is kept until the
// next such container, so the lvalue never dangles.
void release_lvalue_container(svalue_t *v);
// Releases the character lvalue's iterator and any kept container.
void clear_lvalue_codepoint();

// References ("&x" arguments and foreach by reference).
// F_MAKE_REF: the lvalue on top becomes a T_REF; `op` is the opcode that made
// the lvalue.
void f_make_ref(int op);
// F_KILL_REFS: ends the n most recently made references.
void f_kill_refs(int n);
// F_REF: pushes the value local i refers to.
void f_ref(int i);
// F_REF_LVALUE: pushes an lvalue to what local i refers to.
void f_ref_lvalue(int i);
