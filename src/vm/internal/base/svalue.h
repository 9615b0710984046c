// The tagged value of the virtual machine, and copying and releasing values by
// reference count.
//
// Every LPC value (variable, stack slot, array element, mapping key or value,
// bound argument) is one 16-byte svalue_t.  Counted kinds keep their count in
// the first 32-bit field of the block they point to (refed_t).  Strings are
// counted in their own header (base/internal/stralloc.h).  Arrays, mappings
// and classes inside each other are released without native recursion, so
// data of any depth frees in constant stack.
#pragma once

#include <cstdint>

#include "base/internal/stralloc.h"

using LPC_INT = int64_t;
using LPC_FLOAT = double;

struct array_t;
struct mapping_t;
struct buffer_t;
struct object_t;
struct program_t;
struct funptr_t;
struct ref_t;
struct svalue_t;
struct _mstats;

// Type codes: one bit per kind.
enum : uint16_t {
  T_INVALID = 0x0,
  T_LVALUE = 0x1,  // assignment target on the value stack
  T_NUMBER = 0x2,
  T_STRING = 0x4,
  T_ARRAY = 0x8,
  T_OBJECT = 0x10,
  T_MAPPING = 0x20,
  T_FUNCTION = 0x40,
  T_REAL = 0x80,
  T_BUFFER = 0x100,
  T_CLASS = 0x200,
  T_LVALUE_BYTE = 0x400,
  T_LVALUE_RANGE = 0x800,
  T_ERROR_HANDLER = 0x1000,  // clean-up routine parked on the stack; runs on release
  T_FREED = 0x2000,          // ORed into a slot whose reference was released
  T_REF = 0x4000,            // reference to a variable passed with "&"
  T_LVALUE_CODEPOINT = 0x8000,
};

// Kinds whose payload points to a block with a refed_t head.
constexpr uint16_t T_REFED = T_ARRAY | T_OBJECT | T_MAPPING | T_FUNCTION | T_BUFFER | T_CLASS | T_REF;
// Run-time mask that admits every value type, references included (0x43FE).
constexpr uint16_t T_ANY = T_STRING | T_NUMBER | T_ARRAY | T_OBJECT | T_MAPPING | T_FUNCTION |
                           T_REAL | T_BUFFER | T_CLASS | T_REF;
static_assert(T_ANY == 0x43FE);

// String subtypes: bit 0 counted, bit 1 in the shared table.
enum : uint16_t {
  STRING_CONSTANT = 0,  // characters owned elsewhere; never counted or freed
  STRING_MALLOC = 1,    // private counted block
  STRING_SHARED = 3,    // counted block that is an entry of the shared table
  STRING_COUNTED = 1,   // the counted bit
  STRING_HASHED = 2,    // the shared-table bit
};

// Number subtype of the undefined value (missing keys, fresh variables,
// destructed objects).
constexpr uint16_t T_UNDEFINED = 4;

// Common head of every counted block.
struct refed_t {
  uint32_t ref;
};

// The head of object_t (object.h checks that it starts so): enough for a
// copy to see a destructed object without the whole object layout.
struct object_head_t {
  uint32_t ref;
  uint16_t flags;
};
constexpr uint16_t OBJECT_HEAD_DESTRUCTED = 0x10;  // O_DESTRUCTED

// Counts from here up take the slow road, which refuses a wrap and warns
// about objects near it.
constexpr uint32_t REF_COUNT_HIGH = 0xFFFFFFF7u;

// Usage-statistics entries charged for an object, array or mapping.  Either
// may be null (no current object when the value was made).
struct statgroup_t {
  _mstats *domain;
  _mstats *author;
};

union svalue_u {
  LPC_INT number;
  LPC_FLOAT real;
  char *string;  // the characters; a counted string has its header before them
  refed_t *refed;
  buffer_t *buf;
  object_t *ob;
  array_t *arr;  // T_ARRAY and T_CLASS
  mapping_t *map;
  funptr_t *fp;
  svalue_t *lvalue;
  ref_t *ref;
  unsigned char *lvalue_byte;
  void (*error_handler)();
};

struct svalue_t {
  uint16_t type;     // a type code, possibly with T_FREED
  uint16_t subtype;  // string kind, or T_UNDEFINED for numbers
  svalue_u u;
};
static_assert(sizeof(svalue_t) == 16, "values must stay 16 bytes");

// Shared constants; never written, never freed.
extern svalue_t const0;   // number 0
extern svalue_t const1;   // number 1
extern svalue_t const0u;  // undefined 0

// Copies `from` into `to`, which holds nothing to release, taking a reference
// for the copy.  A destructed (or null) object reads as const0u.  A count that
// would wrap raises "Too many references to one value.\n" (`to` is const0u).
inline void assign_svalue_no_free(svalue_t *to, const svalue_t *from);
// Replaces what `to` holds by a copy of `from`.  The copy is taken first, so
// `from` may live inside the value `to` held, and a refused count raises
// with `to` unchanged.
void assign_svalue(svalue_t *to, const svalue_t *from);
// Releases what `to` holds and sets it to undefined.
void assign_svalue_undefined(svalue_t *to);
// Releases the reference a slot holds and marks the slot freed (T_FREED).
// A counted value that still has other holders keeps its plain type.
inline void int_free_svalue(svalue_t *v);
inline void free_svalue(svalue_t *v, const char *) { int_free_svalue(v); }
// Releases an array, mapping or class block whose count reached zero
// (type T_ARRAY, T_MAPPING or T_CLASS) without native recursion: a release
// started while another runs is queued and run by the outer one.
void free_compound(void *block, uint16_t type);

// Takes one more reference to a counted block that is not being copied as a
// value (an element's container, a pushed array, bound arguments, a buffer
// stored into another): a count at its top raises "Too many references to
// one value.\n" instead of wrapping to zero under its holders.
[[noreturn]] void refuse_counted_ref();
// Refuses as add_counted_ref would, taking nothing: for a count taken after
// work that a refusal must not leave half done.
template <class Block>
inline void check_counted_ref(const Block *b) {
  if (__builtin_expect(b->ref == 0xFFFFFFFFu, 0)) refuse_counted_ref();
}
template <class Block>
inline void add_counted_ref(Block *b) {
  check_counted_ref(b);
  b->ref++;
}

// The slow halves of copy and release: values that hold a count or run code.
void copy_counted_svalue(svalue_t *to, const svalue_t *from);
void release_counted_svalue(svalue_t *v);

// Numbers and floats are the common case: a plain copy, no count.  Next come
// a counted block (not a destructed object, count far from wrapping) and a
// counted string: one increment.  Everything else goes out of line.
inline void assign_svalue_no_free(svalue_t *to, const svalue_t *from) {
  uint16_t type = from->type;
  if (__builtin_expect(type == T_NUMBER || type == T_REAL, 1)) {
    *to = *from;
    return;
  }
  if (type & T_REFED) {
    refed_t *r = from->u.refed;
    if (!(type & T_FREED) && r && r->ref < REF_COUNT_HIGH &&
        (type != T_OBJECT ||
         !(reinterpret_cast<const object_head_t *>(r)->flags & OBJECT_HEAD_DESTRUCTED))) {
      r->ref++;
      *to = *from;
      return;
    }
  } else if (type == T_STRING) {
    *to = *from;
    if (from->subtype & STRING_COUNTED) ref_counted_string(from->u.string);
    return;
  }
  copy_counted_svalue(to, from);
}

// A counted block that keeps other holders only loses one count, and the
// slot keeps its type; a string loses one reference.  The last reference and
// the kinds that run code go out of line.
inline void int_free_svalue(svalue_t *v) {
  uint16_t type = v->type;
  if (__builtin_expect(!(type & (T_STRING | T_REFED | T_ERROR_HANDLER)), 1)) {
    v->type = type | T_FREED;
    return;
  }
  if (type & T_REFED) {
    refed_t *r = v->u.refed;
    if (!(type & T_FREED) && r->ref > 1) {
      r->ref--;
      return;
    }
  } else if (type == T_STRING && (v->subtype & STRING_COUNTED)) {
    block_s *b = SHARED_BLOCK(v->u.string);
    if (b->refs > 1) {
      b->refs--;
      allocd_strings--;
      allocd_bytes -= static_cast<uint32_t>(b->size + 1);
      v->type = type | T_FREED;
      return;
    }
  }
  release_counted_svalue(v);
}

// True for a value the efun "undefinedp" calls undefined.
inline bool is_undefined(const svalue_t *v) {
  return v->type == T_NUMBER && v->subtype == T_UNDEFINED && v->u.number == 0;
}

// Where releasing a value ends up when a count reached zero: objects and
// function pointers release their blocks there.
void dealloc_object(object_t *ob, const char *from);
void dealloc_funp(funptr_t *fp);

// Usage statistics: the group charged for values made now (current_object's,
// or none), and charging n array-size units to a group's entries.
statgroup_t current_statgroup();
void add_array_size(statgroup_t *st, int n);
