// Efuns that make, measure, test, convert and search values: allocate,
// allocate_mapping, allocate_buffer, sizeof, typeof, the type predicates,
// to_int, to_float, to_buffer, member_array, filter and map over arrays and
// strings (mappings go to the mapping operations), keys, values, map_delete,
// match_path, random and secure_random.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "base/internal/checked_int.h"
#include "base/internal/port.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/strutils.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/string_value.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/lvalues.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/mapping_ops.h"
#include "vm/internal/base/object.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/simulate.h"

// ---- helpers ----------------------------------------------------------------------

// Replaces the num_arg arguments by the array (reference passed).
static void return_array(int num_arg, array_t *a) {
  // The arguments go first so that the array lands in the slot of the first one. The array must
  // hold a reference of its own, since popping releases whatever the arguments kept alive.
  pop_n_elems(num_arg);
  push_refed_array(a);
}

// A destructed object in a slot reads as the undefined 0 from now on.
static void clear_if_destructed(svalue_t *v) {
  if (v->type == T_OBJECT && (v->u.ob->flags & O_DESTRUCTED)) {
    // The change is made in the slot itself, so an array that is merely searched, filtered or
    // mapped loses its destructed elements for its other holders too.
    int_free_svalue(v);
    *v = const0u;
  }
}

// ---- construction -----------------------------------------------------------------

void f_allocate() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  if (arg->type != T_NUMBER) bad_arg(1, EFUN_allocate);
  LPC_INT n = arg->u.number;
  if (n < 0 || n > CONFIG_INT(CFG_MAX_ARRAY_SIZE)) error("Illegal array size.\n");
  array_t *a = allocate_array(static_cast<int>(n));
  // A filler given with size 0 is dropped unused, and a function filler is not called.
  if (num_arg == 1 || n == 0) {
    return_array(num_arg, a);
    return;
  }
  // The array sits on the stack while the filler runs, so an error in it
  // releases what was made so far.
  push_refed_array(a);
  // The arguments lie below the pushed array, so this pointer stays good while callbacks use the
  // stack above it.
  svalue_t *filler = &arg[1];
  if (filler->type == T_FUNCTION) {
    for (int i = 0; i < a->size; i++) {
      push_number(i);
      svalue_t *ret = call_function_pointer(filler->u.fp, 1);
      // A call without a result leaves the element as allocate_array made it.
      if (ret) assign_svalue(&a->item[i], ret);
    }
  } else {
    for (int i = 0; i < a->size; i++) assign_svalue_no_free(&a->item[i], filler);
  }
  // Only the slot is given up, not the reference: return_array pops the arguments next and pushes
  // the array again with that same reference.
  sp--;
  return_array(num_arg, a);
}

// With one argument the number is a size to allocate for, forced into range: -5 becomes 0 and a
// too large one becomes the limit, neither being an error. With two, the first is an array of
// keys, and the second gives the values: an array paired by index, a function called with each
// key, or one value shared by all keys.
void f_allocate_mapping() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  if (num_arg == 1) {
    if (arg->type != T_NUMBER) error("Bad argument 1 to allocate_mapping()\n");
    LPC_INT n = arg->u.number;
    if (n < 0) n = 0;
    if (n > CONFIG_INT(CFG_MAX_MAPPING_SIZE)) n = CONFIG_INT(CFG_MAX_MAPPING_SIZE);
    mapping_t *m = allocate_mapping(static_cast<int>(n));
    pop_stack();
    push_mapping(m);
    m->ref--;  // push_mapping took its own reference
    return;
  }
  if (arg->type != T_ARRAY) error("Bad argument 1 to allocate_mapping()\n");
  array_t *keys = arg->u.arr;
  svalue_t *second = &arg[1];
  if (second->type == T_ARRAY && second->u.arr->size != keys->size)
    error("Arrays passed to allocate_mapping() must be the same size\n");
  mapping_t *m = allocate_mapping(keys->size);
  // The mapping goes on the stack before it is filled, so an error further down releases it
  // together with the entries made so far.
  push_mapping(m);
  m->ref--;
  for (int i = 0; i < keys->size; i++) {
    // Key and value wait on the stack, so that an error in the callback or
    // the size check of the insertion releases them.
    check_stack(2);
    assign_svalue_no_free(++sp, &keys->item[i]);
    svalue_t value = const0u;
    if (second->type == T_ARRAY) {
      assign_svalue_no_free(&value, &second->u.arr->item[i]);
    } else if (second->type == T_FUNCTION) {
      // The callback gets a second copy of the key; the first stays below it for the insertion.
      push_svalue(sp);
      svalue_t *ret = call_function_pointer(second->u.fp, 1);
      // Without a result from the callback the key is still inserted, with the undefined 0 as its
      // value.
      if (ret) assign_svalue_no_free(&value, ret);
    } else {
      assign_svalue_no_free(&value, second);
    }
    *++sp = value;
    // An equal key seen earlier yields the same slot, so the last of several equal keys decides
    // the value.
    svalue_t *slot = find_for_insert(m, sp - 1, 1);
    *slot = *sp;
    // The value now belongs to the mapping, so its slot is dropped without a release, while the
    // stack's copy of the key is released by the pop after it.
    sp--;
    pop_stack();
  }
  // The count stays at one throughout: dropping the slot keeps the reference, the push after the
  // arguments are gone makes it two, and the decrement brings it back to one.
  sp--;  // the mapping, now the result
  pop_n_elems(num_arg);
  push_mapping(m);
  m->ref--;
}

void f_allocate_buffer() {
  LPC_INT n = sp->u.number;
  if (n < 0 || n > CONFIG_INT(CFG_MAX_BUFFER_SIZE)) error("Illegal buffer size.\n");
  buffer_t *b = allocate_buffer(static_cast<int32_t>(n));
  // The argument is a plain number that owns nothing, so its slot is overwritten without a
  // release.
  sp->type = T_BUFFER;
  sp->subtype = 0;
  sp->u.buf = b;
}

// ---- measuring and testing ------------------------------------------------------

void f_sizeof() {
  LPC_INT n = 0;
  switch (sp->type) {
    case T_ARRAY:
    // A class value is measured through the array member of the union, so its size is its number
    // of fields.
    case T_CLASS:
      n = sp->u.arr->size;
      break;
    case T_MAPPING:
      n = MAP_COUNT(sp->u.map);
      break;
    case T_BUFFER:
      n = sp->u.buf->size;
      break;
    case T_STRING: {
      // Strings are measured in characters, not bytes. A negative result from the ASCII scan means
      // that it could not settle the count, and only then are the validation and the full count
      // run.
      size_t len = svalue_strlen(sp);
      // ASCII text is valid UTF-8 by construction: one scan does both.
      n = ascii_egc_count(sp->u.string, len);
      if (n >= 0) break;
      if (!u8_validate(sp->u.string, len)) error("f_sizeof: Invalid UTF8 string!");
      n = u8_egc_count(sp->u.string, static_cast<int>(len));
      if (n < 0) error("f_sizeof: Invalid UTF8 string!");
      break;
    }
    // A value of any other type, a number included, has size 0.
    default:
      break;
  }
  // The size is taken before this release, which may free the value it was read from.
  int_free_svalue(sp);
  *sp = const0;
  sp->u.number = n;
}

static const char *type_text(int type) {
  static const struct {
    int bit;
    const char *name;
  } kinds[] = {{T_NUMBER, "int"},      {T_STRING, "string"},    {T_ARRAY, "array"},
               {T_OBJECT, "object"},   {T_MAPPING, "mapping"},  {T_FUNCTION, "function"},
               {T_REAL, "float"},      {T_BUFFER, "buffer"},    {T_CLASS, "class"}};
  // These types are separate bits, as the masks given to bad_argument show, and are tested as
  // such; the values in the switch below are compared whole.
  for (const auto &k : kinds)
    if (type & k.bit) return k.name;
  switch (type) {
    case T_LVALUE:
      return "*lvalue*";
    case T_LVALUE_BYTE:
      return "*lvalue_byte*";
    case T_LVALUE_RANGE:
      return "*lvalue_range*";
    case T_ERROR_HANDLER:
      return "*error_handler*";
    case T_REF:
      return "*ref*";
    case T_LVALUE_CODEPOINT:
      return "*lvalue_codepoint*";
    case T_INVALID:
      return "*invalid*";
    default:
      return "*unknown*";
  }
}

void f_typeof() {
  // A destructed object is an undefined 0 to LPC code.
  int type = sp->type == T_OBJECT && (sp->u.ob->flags & O_DESTRUCTED) ? static_cast<int>(T_NUMBER) : sp->type;
  // The name is a string literal, so it outlives the value popped next.
  const char *name = type_text(type);
  pop_stack();
  push_constant_string(name);
}

// The type predicates answer 1 when the value has exactly that type.
static void type_is(int type) {
  // The type is compared before the release, and the answer then takes over the argument's slot.
  int yes = sp->type == type;
  int_free_svalue(sp);
  *sp = const0;
  sp->u.number = yes;
}

void f_intp() {
  // A destructed object reads as the undefined 0, which is an int.
  if (sp->type == T_OBJECT && (sp->u.ob->flags & O_DESTRUCTED)) {
    // type_is would answer 0 here, since the slot still carries the object type; the answer 1
    // agrees with typeof, which says "int" for such a value.
    int_free_svalue(sp);
    *sp = const1;
    return;
  }
  type_is(T_NUMBER);
}
void f_stringp() { type_is(T_STRING); }
void f_pointerp() { type_is(T_ARRAY); }
void f_mapp() { type_is(T_MAPPING); }
void f_floatp() { type_is(T_REAL); }
void f_bufferp() { type_is(T_BUFFER); }
void f_classp() { type_is(T_CLASS); }

void f_undefinedp() {
  int yes = is_undefined(sp) || (sp->type == T_OBJECT && (sp->u.ob->flags & O_DESTRUCTED));
  int_free_svalue(sp);
  *sp = const0;
  sp->u.number = yes;
}

void f_functionp() {
  LPC_INT kind = 0;
  if (sp->type == T_FUNCTION) {
    const funptr_t *f = sp->u.fp;
    // The answer is the pointer's type number with two flags added: 16 when arguments are bound to
    // it, 32 when its owner is missing or destructed. A pointer with both gives its type number
    // plus 48, and a value that is no function gives 0.
    kind = f->hdr.type;
    if (f->hdr.args) kind |= 16;
    if (!f->hdr.owner || (f->hdr.owner->flags & O_DESTRUCTED)) kind |= 32;
  }
  int_free_svalue(sp);
  *sp = const0;
  sp->u.number = kind;
}

// ---- conversion -------------------------------------------------------------------

void f__to_int() {
  switch (sp->type) {
    case T_NUMBER:
      return;
    case T_REAL:
      // Both members share the union's storage: the real is read and converted before the number
      // is written over it, and the type changes last.
      sp->u.number = real_to_int(sp->u.real);
      sp->type = T_NUMBER;
      sp->subtype = 0;
      return;
    case T_STRING: {
      const char *s = sp->u.string;
      char *end = nullptr;
      errno = 0;
      // Parsing is decimal, skips leading blanks and stops at the first character that does not
      // fit: "12abc" gives 12 and "0x1F" gives 0. A value out of range becomes the nearest 64-bit
      // limit.
      long long n = std::strtoll(s, &end, 10);
      // Text without a number, such as "abc" or a lone blank, gives the undefined 0, but the empty
      // string gives a plain 0. This has to be settled before the string is freed, as it reads the
      // text.
      bool none = end == s && *s != '\0';
      free_string_svalue(sp);
      *sp = none ? const0u : const0;
      if (!none) sp->u.number = n;
      return;
    }
    case T_BUFFER: {
      buffer_t *b = sp->u.buf;
      LPC_INT n = 0;
      // The first four bytes are read as a signed number, highest byte first: FF FF FF FE gives
      // -2. Further bytes are ignored, and a buffer of fewer than four gives 0.
      if (b->size >= 4) {
        uint32_t v = (uint32_t{b->item[0]} << 24) | (uint32_t{b->item[1]} << 16) |
                     (uint32_t{b->item[2]} << 8) | uint32_t{b->item[3]};
        n = static_cast<int32_t>(v);
      }
      free_buffer(b);
      *sp = const0;
      sp->u.number = n;
      return;
    }
    default:
      bad_argument(sp, T_NUMBER | T_REAL | T_STRING | T_BUFFER, 1, EFUN__to_int);
  }
}

void f__to_float() {
  switch (sp->type) {
    case T_REAL:
      return;
    case T_NUMBER:
      sp->u.real = static_cast<LPC_FLOAT>(sp->u.number);
      sp->type = T_REAL;
      sp->subtype = 0;
      return;
    case T_STRING: {
      char *end = nullptr;
      // As in to_int, trailing text is ignored, so "2.5x" gives 2.5; but text without a number
      // gives 0.0 here, not an undefined value.
      double r = std::strtod(sp->u.string, &end);
      if (end == sp->u.string) r = 0.0;
      free_string_svalue(sp);
      sp->type = T_REAL;
      sp->subtype = 0;
      sp->u.real = r;
      return;
    }
    default:
      bad_argument(sp, T_NUMBER | T_REAL | T_STRING, 1, EFUN__to_float);
  }
}

void f__to_buffer() {
  // A buffer is handed back as it is, not copied, so a later change to it shows through both
  // references.
  if (sp->type == T_BUFFER) return;
  if (sp->type != T_STRING && sp->type != T_ARRAY)
    bad_argument(sp, T_STRING | T_ARRAY | T_BUFFER, 1, EFUN__to_buffer);
  // The new buffer is built while the source still holds its bytes; only then is the source
  // released.
  buffer_t *b = svalue_to_buffer_bytes(sp);
  int_free_svalue(sp);
  sp->type = T_BUFFER;
  sp->subtype = 0;
  sp->u.buf = b;
}

// ---- member_array -----------------------------------------------------------------

enum { MA_PREFIX = 1, MA_BACKWARDS = 2, MA_CALLBACK = 4 };

// Whether element e matches item under the member_array rules.
static bool member_matches(const svalue_t *item, const svalue_t *e, int flags) {
  // There is no conversion between types: the int 1 does not match the float 1.0.
  if (e->type != item->type) return false;
  switch (item->type) {
    case T_NUMBER:
      return e->u.number == item->u.number;
    case T_REAL:
      return e->u.real == item->u.real;
    case T_STRING: {
      if (e->u.string == item->u.string) return true;
      size_t ilen = svalue_strlen(item);
      size_t elen = svalue_strlen(e);
      // The item is the prefix, so "ab" matches the element "abc" but not the reverse. The length
      // test comes first and keeps memcmp from reading past a shorter element.
      if (flags & MA_PREFIX) return elen >= ilen && memcmp(e->u.string, item->u.string, ilen) == 0;
      return elen == ilen && memcmp(e->u.string, item->u.string, ilen) == 0;
    }
    default:
      // The remaining types match by identity: two separate arrays with equal contents are
      // different.
      return e->u.refed == item->u.refed;
  }
}

void f_member_array() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  int flags = 0;
  LPC_INT start = 0;
  if (num_arg >= 4) {
    if (arg[3].type != T_NUMBER) bad_arg(4, EFUN_member_array);
    flags = static_cast<int>(arg[3].u.number);
  }
  if (num_arg >= 3) {
    if (arg[2].type != T_NUMBER) bad_arg(3, EFUN_member_array);
    start = arg[2].u.number;
    if (start < 0) error("Bad Argument %d to %s()\n", 3, "member_array");
  }
  svalue_t *item = &arg[0];
  svalue_t *target = &arg[1];
  LPC_INT found = -1;

  if (target->type == T_STRING) {
    if (item->type != T_NUMBER) bad_arg(1, EFUN_member_array);
    if (flags & MA_BACKWARDS) error("member_array: can not search backwards in strings");
    size_t len = svalue_strlen(target);
    // A start equal to the length is allowed and finds nothing. The cast is sound because a
    // negative start was refused above.
    if (static_cast<uint64_t>(start) > len)
      error("Index to start search from in member_array() is > string length.\n");
    const char *s = target->u.string;
    for (size_t i = static_cast<size_t>(start); i < len; i++) {
      // The character may be given as a signed or an unsigned byte: 0xE9 is found by 233 and by
      // -23.
      if (static_cast<unsigned char>(s[i]) == item->u.number ||
          static_cast<signed char>(s[i]) == item->u.number) {
        found = static_cast<LPC_INT>(i);
        break;
      }
    }
  } else if (target->type == T_ARRAY) {
    array_t *a = target->u.arr;
    // The flag alone is not enough: with an item that is no function the elements are compared as
    // usual, and a function without the flag is itself the value looked for.
    bool by_callback = (flags & MA_CALLBACK) && item->type == T_FUNCTION;
    for (LPC_INT k = start; k < a->size; k++) {
      // Backwards, the start counts from the end: with 5 elements and start 1 the walk goes 3, 2,
      // 1, 0. The result is still an index from the front, and a start past the end leaves it at
      // -1.
      LPC_INT i = (flags & MA_BACKWARDS) ? a->size - 1 - k : k;
      svalue_t *e = &a->item[i];
      clear_if_destructed(e);
      bool hit;
      if (by_callback) {
        push_svalue(e);
        svalue_t *ret = call_function_pointer(item->u.fp, 1);
        // Any result but the number 0 is a hit, an empty string or 0.0 included; a call without a
        // result is a miss.
        hit = ret && !(ret->type == T_NUMBER && ret->u.number == 0);
      } else {
        hit = member_matches(item, e, flags);
      }
      if (hit) {
        found = i;
        break;
      }
    }
  } else {
    bad_arg(2, EFUN_member_array);
  }
  pop_n_elems(num_arg);
  push_number(found);
}

// ---- filter and map over arrays and strings ---------------------------------------

// Extra callback arguments that are destructed objects pass as undefined 0.
static void clear_destructed_args(function_to_call_t *ftc) {
  for (int i = 0; i < ftc->narg; i++) clear_if_destructed(&ftc->args[i]);
}

static bool is_zero(const svalue_t *v) { return v->type == T_NUMBER && v->u.number == 0; }

static void filter_array(svalue_t *arg, int num_arg) {
  array_t *a = arg->u.arr;
  if (a->size == 0) {
    // Popping all but the first argument leaves the given array itself as the result, without a
    // look at the callback.
    pop_n_elems(num_arg - 1);
    return;
  }
  function_to_call_t ftc;
  process_efun_callback(1, &ftc, EFUN_filter);
  clear_destructed_args(&ftc);
  // The kept flags live in a string on the stack so that an error in a
  // callback frees them.
  int n = a->size;
  // One byte per element; the flags start out unset and are read only after the first loop has
  // written them all.
  char *keep = new_string(static_cast<uint32_t>(n));
  check_stack(1);
  put_malloced_string(++sp, keep);
  int kept = 0;
  for (int i = 0; i < n; i++) {
    clear_if_destructed(&a->item[i]);
    push_svalue(&a->item[i]);
    svalue_t *ret = call_efun_callback(&ftc, 1);
    // Each flag is exactly 0 or 1, so their sum is the size of the result. For ({ 3, 0, 5 }) and a
    // callback that returns its argument, the flags are 1, 0, 1 and two elements are kept.
    keep[i] = ret && !is_zero(ret);
    kept += keep[i];
  }
  // The elements are copied in a second pass because the size is known only now. Every slot of the
  // empty array gets filled, so the copies have no old value to release.
  array_t *r = allocate_empty_array(kept);
  array_hold_t held(r);  // a refused copy frees those made
  for (int i = 0, j = 0; i < n; i++)
    if (keep[i]) assign_svalue_no_free(&r->item[j++], &a->item[i]);
  pop_stack();  // the flags
  return_array(num_arg, held.hand_over());
}

static void filter_string(svalue_t *arg, int num_arg) {
  size_t len = svalue_strlen(arg);
  if (len == 0) {
    pop_n_elems(num_arg - 1);
    return;
  }
  function_to_call_t ftc;
  process_efun_callback(1, &ftc, EFUN_filter);
  clear_destructed_args(&ftc);
  // The kept bytes are moved within the string, so the argument first needs a copy that no one
  // else shares.
  unlink_string_svalue(arg);
  char *s = arg->u.string;
  size_t out = 0;
  for (size_t i = 0; i < len; i++) {
    // Bytes from 0x80 up reach the callback as negative numbers, 0xE9 as -23, whereas map passes
    // 233 for the same byte.
    push_number(static_cast<signed char>(s[i]));
    svalue_t *ret = call_efun_callback(&ftc, 1);
    // out cannot pass i, so a write touches only bytes already handed to the callback.
    if (ret && !is_zero(ret)) s[out++] = s[i];
  }
  // This leaves the string on top of the stack, which the replacement below relies on. When
  // nothing was dropped it is the result as it stands.
  pop_n_elems(num_arg - 1);
  if (out == len) return;
  // The kept bytes become a fresh counted string of the right size.
  char *r = new_counted_string(s, out);
  // The old string is freed only after the copy, which was read from its bytes.
  free_string_svalue(sp);
  put_malloced_string(sp, r);
}

void f_filter() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  switch (arg->type) {
    case T_MAPPING:
      filter_mapping(arg, num_arg);
      return;
    case T_ARRAY:
      filter_array(arg, num_arg);
      return;
    case T_STRING:
      filter_string(arg, num_arg);
      return;
    default:
      bad_argument(arg, T_ARRAY | T_STRING | T_MAPPING, 1, EFUN_filter);
  }
}

static void map_array(svalue_t *arg, int num_arg) {
  array_t *a = arg->u.arr;
  if (a->size == 0) {
    pop_n_elems(num_arg - 1);
    return;
  }
  function_to_call_t ftc;
  process_efun_callback(1, &ftc, EFUN_map);
  clear_destructed_args(&ftc);
  array_t *r = allocate_array(a->size);
  // The result waits on the stack above the arguments, so an error in a callback releases it with
  // the elements mapped so far.
  push_refed_array(r);
  for (int i = 0; i < a->size; i++) {
    clear_if_destructed(&a->item[i]);
    push_svalue(&a->item[i]);
    svalue_t *ret = call_efun_callback(&ftc, 1);
    if (!ret) break;  // no such function: the rest stay 0
    assign_svalue(&r->item[i], ret);
  }
  // The slot is dropped but its reference kept, for return_array to pass on.
  sp--;
  return_array(num_arg, r);
}

// map over a string: the callback is a function pointer or a name called in
// the object given as argument 3 (or the current object).
static void map_string(svalue_t *arg, int num_arg) {
  svalue_t *cb = &arg[1];
  funptr_t *funp = nullptr;
  object_t *ob = current_object;
  const char *name = nullptr;
  svalue_t *extra = &arg[2];
  // With a function pointer everything from argument 3 on is passed to the callback. With a name,
  // argument 3 selects the object and the extras start at argument 4.
  int nextra = num_arg - 2;
  if (cb->type == T_FUNCTION) {
    funp = cb->u.fp;
  } else if (cb->type == T_STRING) {
    name = c_string_arg(cb, 2, "map");
    if (num_arg > 2) {
      object_t *target = nullptr;
      if (arg[2].type == T_OBJECT)
        target = arg[2].u.ob;
      else if (arg[2].type == T_STRING)
        target = hook_find_object(c_string_arg(&arg[2], 3, "map"));
      // A third argument that is neither an object nor the name of one leaves target null and ends
      // here too.
      if (!target || (target->flags & O_DESTRUCTED) || !object_visible(target))
        error("Bad argument 3 to map_string.\n");
      ob = target;
      extra = &arg[3];
      nextra = num_arg - 3;
    }
    if (!ob) error("Bad argument 3 to map_string.\n");
  } else {
    bad_argument(cb, T_STRING | T_FUNCTION, 2, EFUN_map);
  }
  for (int i = 0; i < nextra; i++) clear_if_destructed(&extra[i]);
  // Results are written over the bytes in place, so the string must not be shared; the pointer and
  // the length are taken only after this step.
  unlink_string_svalue(arg);
  auto *s = reinterpret_cast<unsigned char *>(arg->u.string);
  size_t len = svalue_strlen(arg);
  for (size_t i = 0; i < len; i++) {
    check_stack(1 + nextra);
    // The byte is read as unsigned, so the callback sees 0 to 255.
    push_number(s[i]);
    for (int k = 0; k < nextra; k++) push_svalue(&extra[k]);
    svalue_t *ret;
    if (funp) {
      ret = call_function_pointer(funp, 1 + nextra);
    } else {
      // This is asked for every byte, because the previous call may have destructed the object.
      if (ob->flags & O_DESTRUCTED) error("Object destructed during efun callback.\n");
      ret = apply(name, ob, 1 + nextra, ORIGIN_EFUN);
      if (!ret) break;  // no such function ends the walk
    }
    // Only a non-zero number replaces the byte, and only its low 8 bits are kept: 321 stores 65,
    // "A". A result of 0 or of another type leaves the byte unchanged, so the length stays the
    // same.
    if (ret && ret->type == T_NUMBER && ret->u.number != 0) s[i] = static_cast<unsigned char>(ret->u.number);
  }
  pop_n_elems(num_arg - 1);
}

void f_map() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  switch (arg->type) {
    case T_MAPPING:
      map_mapping(arg, num_arg);
      return;
    case T_ARRAY:
      map_array(arg, num_arg);
      return;
    case T_STRING:
      map_string(arg, num_arg);
      return;
    default:
      bad_argument(arg, T_ARRAY | T_STRING | T_MAPPING, 1, EFUN_map);
  }
}

// ---- mapping helpers --------------------------------------------------------------

void f_keys() {
  // The array is made before the mapping's reference is given up, since that may have been the
  // last one; it then takes over the slot.
  array_t *a = mapping_indices(sp->u.map);
  free_mapping(sp->u.map);
  sp->type = T_ARRAY;
  sp->u.arr = a;
}

void f_values() {
  array_t *a = mapping_values(sp->u.map);
  free_mapping(sp->u.map);
  sp->type = T_ARRAY;
  sp->u.arr = a;
}

void f_map_delete() {
  // The key is on top with the mapping below it. Both are popped and nothing is pushed, so the
  // change shows only through other references to the mapping.
  mapping_delete(sp[-1].u.map, sp);
  pop_2_elems();
}

void f_match_path() {
  mapping_t *m = sp[-1].u.map;
  const char *src = sp->u.string;
  size_t len = svalue_strlen(sp);
  std::string path;
  path.reserve(len);
  svalue_t result = const0u;
  // Each hit replaces the one before, and the keys grow longer, so the most specific entry wins.
  // "/a//b/" asks for "/", "/a/", "/a/b/" and last "/a/b".
  auto look_up = [&](const std::string &key) {
    svalue_t *v = find_string_in_mapping(m, key.c_str());
    // A missing key is recognised by the address of const0u, not by its value, so an entry that
    // holds 0 still counts as a hit. The assignment copies the bare value without taking a
    // reference.
    if (v != &const0u) result = *v;
  };
  for (size_t i = 0; i < len; i++) {
    if (src[i] == '/') {
      if (!path.empty() && path.back() == '/') continue;  // a run of slashes is one
      path += '/';
      look_up(path);
    } else {
      path += src[i];
    }
  }
  // The path without its closing slash is asked for last and so beats the entry with the slash.
  // The root "/" keeps its slash.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  look_up(path);
  // result points into the mapping, which the stack still holds.
  svalue_t copy;
  // The copy takes its own reference before the pop, which may free the mapping and its values;
  // the stack then takes that reference over.
  assign_svalue_no_free(&copy, &result);
  pop_2_elems();
  *++sp = copy;
}

// ---- random numbers -----------------------------------------------------------------

void f_random() {
  LPC_INT n = sp->u.number;
  sp->u.number = n <= 0 ? 0 : random_number(n);
}

namespace {

// The platform's random device, opened once at first use.
std::random_device &secure_device() {
  // A local static is constructed on the first call, so a process that does not ask for secure
  // numbers does not open the device.
  static std::random_device device("default");
  return device;
}

uint32_t draw32() { return static_cast<uint32_t>(secure_device()()); }

// Uniform in [0, n) for 0 < n <= 2^32, by multiplication with rejection of
// the biased low range.
uint64_t uniform_below_2_32(uint64_t n) {
  // With n at 2^32 every draw is already a result.
  if (n == (uint64_t{1} << 32)) return draw32();
  // The upper half of the 64-bit product is the result, the lower half decides on rejection. As
  // both factors are at most 2^32, the product cannot overflow.
  uint64_t m = uint64_t{draw32()} * n;
  auto low = static_cast<uint32_t>(m);
  // The threshold is a remainder of n and thus below n, so the division is needed only for a low
  // half below n.
  if (low < n) {
    // For n = 6 the threshold is 4. A draw of 0 gives the product 0, whose low half is under 4,
    // and is repeated; a draw of 1 gives 6 and is accepted as result 0. What remains is the same
    // number of draws for each result.
    auto threshold = static_cast<uint32_t>((uint64_t{1} << 32) % n);
    while (low < threshold) {
      m = uint64_t{draw32()} * n;
      low = static_cast<uint32_t>(m);
    }
  }
  return m >> 32;
}

}  // namespace

void f_secure_random() {
  LPC_INT n = sp->u.number;
  if (n <= 0) {
    sp->u.number = 0;
    return;
  }
  auto un = static_cast<uint64_t>(n);
  uint64_t r;
  if (un <= (uint64_t{1} << 32)) {
    r = uniform_below_2_32(un);
  } else {
    uint64_t max = un - 1;
    do {
      // The high word is drawn from 0 to that of the largest result, the low word freely, so each
      // candidate is equally likely. For n = 2^32 + 1 the high word is 0 or 1, and candidates
      // above 2^32 are thrown away. More than half of the candidates are accepted for any n, so
      // few rounds are needed.
      uint64_t high = uniform_below_2_32((max >> 32) + 1);
      r = (high << 32) | draw32();
    } while (r > max);
  }
  // The result is below n, which was itself a positive LPC_INT, so the conversion cannot change
  // it.
  sp->u.number = static_cast<LPC_INT>(r);
}
