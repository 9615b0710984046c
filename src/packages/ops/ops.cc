/*
 * Runs the interpreter's equality, ordering, switch, range and evaluate operators on the value
 * stack that sp points into. Comparisons compute an int from the two top slots while both operands
 * are still alive, then hand it to one helper that releases them and stores the number. The switch
 * reads a table relative to pc, pops its subject and moves pc to the chosen target. Ranges turn
 * each bound into clamped positions, build the slice in a local value and only then cut the stack
 * back, so type and UTF-8 errors are raised with the operands still in place.
 */
#include "packages/ops/ops.h"

#include <cstring>

#include "base/internal/EGCIterator.h"
#include "base/internal/checked_int.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/strutils.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"

// Leaves the number n in the left operand's slot after releasing both.
static inline void set_result(int n) {
  // n was computed by the caller before this point, so the operands may be released now; their
  // text or pointers must not be read afterwards.
  int_free_svalue(sp);
  sp--;
  int_free_svalue(sp);
  sp->type = T_NUMBER;
  sp->subtype = 0;
  sp->u.number = n;
}

// Type values are separate bits, so the OR of both picks the case: equal types give their one bit,
// an int with a real gives both bits, and any other mix, such as a string with an array, reaches
// default and is unequal.
static bool svalues_equal(const svalue_t *a, const svalue_t *b) {
  switch (a->type | b->type) {
    case T_NUMBER:
      return a->u.number == b->u.number;
    case T_REAL:
      return a->u.real == b->u.real;
    case T_NUMBER | T_REAL:
      return (a->type == T_NUMBER ? static_cast<LPC_FLOAT>(a->u.number) : a->u.real) ==
             (b->type == T_NUMBER ? static_cast<LPC_FLOAT>(b->u.number) : b->u.real);
    case T_STRING:
      return string_values_equal(a, b);
    case T_ARRAY:
    case T_MAPPING:
    case T_OBJECT:
    case T_FUNCTION:
    case T_BUFFER:
    case T_CLASS:
      // Compares identity, not content: two arrays with the same elements are unequal unless they
      // are the same array.
      return a->u.refed == b->u.refed;
    default:
      return false;
  }
}

void f_eq() { set_result(svalues_equal(sp - 1, sp)); }
void f_ne() { set_result(!svalues_equal(sp - 1, sp)); }

// Three-way comparison of the two top values for an ordering operator; the
// operands stay on the stack.
static int order(int instruction) {
  const svalue_t *l = sp - 1, *r = sp;
  if (l->type & (T_NUMBER | T_REAL)) {
    if (!(r->type & (T_NUMBER | T_REAL))) bad_argument(sp, T_NUMBER | T_REAL, 2, instruction);
    // Two ints are compared as ints, without a detour through reals that could round large values.
    // For 3 and 5 this gives 0 - 1 = -1.
    if (l->type == T_NUMBER && r->type == T_NUMBER)
      return (l->u.number > r->u.number) - (l->u.number < r->u.number);
    LPC_FLOAT x = l->type == T_NUMBER ? static_cast<LPC_FLOAT>(l->u.number) : l->u.real;
    LPC_FLOAT y = r->type == T_NUMBER ? static_cast<LPC_FLOAT>(r->u.number) : r->u.real;
    // NaN compares as neither smaller nor larger; 2 makes every test false.
    if (x != x || y != y) return 2;
    return (x > y) - (x < y);
  }
  if (l->type == T_STRING) {
    if (r->type != T_STRING) bad_argument(sp, T_STRING, 2, instruction);
    // The four operators test for exactly -1, 0 and 1, so this result has to be one of these and
    // not just any signed difference.
    return compare_string_values(l, r);
  }
  bad_argument(sp - 1, T_NUMBER | T_STRING | T_REAL, 1, instruction);
}

void f_lt() {
  int c = order(F_LT);
  set_result(c == -1);
}
void f_le() {
  // Not written as the negation of f_gt: with NaN order gives 2, and both operators must then
  // answer 0.
  int c = order(F_LE);
  set_result(c == -1 || c == 0);
}
void f_ge() {
  int c = order(F_GE);
  set_result(c == 0 || c == 1);
}
void f_gt() {
  int c = order(F_GT);
  set_result(c == 1);
}

// ---------------------------------------------------------------------------
// switch

static inline uint16_t read_u16(const char *p) {
  // Copied bytewise because values in the switch code lie at arbitrary addresses; rows are 10
  // bytes long, so an 8-byte key is often unaligned.
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
static inline int64_t read_i64(const char *p) {
  int64_t v;
  memcpy(&v, p, 8);
  return v;
}

// Target offset for key in a sorted table of 10-byte rows, or 0 for the
// default.  Key is compared as K (signed for numbers, unsigned for string
// addresses, matching the order the compiler sorted them in).
template <typename K>
static uint16_t search_rows(const char *table, int rows, K key) {
  // A row is an 8-byte key and a 2-byte target. A target of 0 or 1 marks the low end of a case
  // range, whose high end and real target are in the next row. With rows (3, 1) and (7, 40), key 5
  // finds the first row and returns 40, key 7 matches the second row exactly, and keys 2 and 8
  // return 0.
  if (rows <= 0) return 0;
  // The last row whose key is not above `key`.
  int lo = 0, hi = rows - 1, found = -1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    K k = static_cast<K>(read_i64(table + mid * 10));
    if (k <= key) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (found < 0) return 0;
  const char *row = table + found * 10;
  uint16_t target = read_u16(row + 8);
  bool lower_bound = target <= 1 && found + 1 < rows;
  // The key is at or above the low end and below the next row's key, so it lies inside the range
  // and needs no further comparison.
  if (lower_bound) return read_u16(row + 10 + 8);
  if (static_cast<K>(read_i64(row)) == key) return target;
  return 0;
}

void f_switch() {
  // Header layout: a type byte, then 16-bit offsets of the table's start, the table's end and the
  // default code. They are all relative to base, the address of the type byte, and so are the
  // targets.
  const char *base = pc;
  int type = static_cast<uint8_t>(base[0]);
  const char *table = base + read_u16(base + 1);
  const char *end = base + read_u16(base + 3);
  uint16_t deflt = read_u16(base + 5);
  // A high nibble of 0xF means int labels, with the table kind in the low nibble; otherwise the
  // labels are strings and the high nibble is the kind.
  bool is_int = (type >> 4) == 0xF;
  int kind = is_int ? (type & 0xF) : (type >> 4);

  int64_t key = 0;
  bool no_match = false;
  if (is_int) {
    if (sp->type != T_NUMBER) bad_argument(sp, T_NUMBER, 1, F_SWITCH);
    key = sp->u.number;
  } else if (sp->type == T_NUMBER) {
    // A subject of 0 is allowed in a string switch and is looked up as key 0, which no string
    // address equals.
    if (sp->u.number != 0) bad_argument(sp, T_STRING, 1, F_SWITCH);
  } else if (sp->type == T_STRING) {
    // Case labels are keyed by their shared string: a string built at run
    // time matches through the shared copy of its text, if there is one.
    const char *s = sp->u.string;
    if (sp->subtype != STRING_SHARED) s = findstring(s, svalue_strlen(sp));
    if (s)
      key = static_cast<int64_t>(reinterpret_cast<uintptr_t>(s));
    else
      no_match = true;
  } else {
    bad_argument(sp, T_STRING, 1, F_SWITCH);
  }
  // For a string, key is just an address used as a number and is not followed after this, so the
  // subject can be released before the search.
  pop_stack();

  uint16_t target = 0;
  if (no_match) {
    target = 0;
  } else if (kind == 14) {
    // A direct table: one 16-bit target per consecutive value, followed by the 8-byte smallest
    // label. With min 10 and three targets, key 12 gives i = 2, the last one, and key 13 gives i =
    // 3, the default. The subtraction is unsigned so that distant values cannot overflow; key >=
    // min rejects the wrapped ones.
    int64_t min = read_i64(end - 8);
    int64_t n = (end - 8 - table) / 2;
    uint64_t i = static_cast<uint64_t>(key) - static_cast<uint64_t>(min);
    if (key >= min && i < static_cast<uint64_t>(n)) target = read_u16(table + i * 2);
  } else if (kind <= 12) {
    int rows = static_cast<int>((end - table) / 10);
    target = is_int ? search_rows<int64_t>(table, rows, key)
                    : search_rows<uint64_t>(table, rows, static_cast<uint64_t>(key));
  } else {
    fatal("unsupported switch table format.\n");
  }
  // Offset 0 would be the header itself, so 0 is free to mean that nothing matched.
  pc = const_cast<char *>(base) + (target ? target : deflt);
}

// ---------------------------------------------------------------------------
// ranges

static inline bool old_range_behavior() { return CONFIG_INT(CFG_OLD_RANGE_BEHAVIOR) != 0; }

// Byte offset in a string of count clusters and len bytes where a range
// starting at cluster a begins; rev counts a from the end, and old makes a
// negative a count from the end too.  past_end is the offset for a start
// beyond the last cluster, which the two range forms treat differently.
static int range_start_offset(EGCSmartIterator &iter, LPC_INT a, bool rev, bool old,
                              LPC_INT count, int len, int past_end) {
  // Under the old behaviour -2 becomes 2 counted from the end.
  if (old && !rev && a < 0) {
    rev = true;
    a = saturating_negate(a);
  }
  if (!rev) {
    if (a < 0) return 0;
    if (a <= count) return iter.index_to_offset(static_cast<int>(a));
    return past_end;
  }
  // Counted from the end, 1 is the last cluster: with 5 clusters it becomes index 4. Zero or less
  // starts behind the text, and more than count starts at its beginning.
  if (a <= 0) return len;
  if (a <= count) return iter.index_to_offset(static_cast<int>(count - a));
  return 0;
}

// Replaces the slot holding the indexed value with the result string.
static void put_substring(svalue_t *slot, int from, int to) {
  char *made = nullptr;
  // The copy must be made before the slot is freed, because its source is the slot's own text.
  // Negative or crossed offsets leave made null and yield the empty constant.
  if (from >= 0 && to >= 0 && from < to) made = new_counted_string(slot->u.string + from, to - from);
  free_string_svalue(slot);
  if (made) {
    put_malloced_string(slot, made);
    return;
  }
  slot->type = T_STRING;
  slot->subtype = STRING_CONSTANT;
  slot->u.string = const_cast<char *>("");
}

static void put_buffer(svalue_t *slot, buffer_t *b) {
  slot->type = T_BUFFER;
  slot->subtype = 0;
  slot->u.buf = b;
}

static buffer_t *sub_buffer(buffer_t *src, LPC_INT from, LPC_INT to_incl) {
  // from must not be negative here; callers clamp it. to_incl may be anything: for 5 bytes, 1 to 9
  // is cut to 1 to 4 and gives 4 bytes. The caller keeps its reference to src.
  if (from > to_incl || from >= src->size) return allocate_buffer(0);
  if (to_incl >= src->size) to_incl = src->size - 1;
  buffer_t *b = allocate_buffer(static_cast<int32_t>(to_incl - from + 1));
  memcpy(b->item, src->item + from, b->size);
  return b;
}

void f_range(int flags) {
  // The indexed value is on top, with the end bound below it and the start bound lowest.
  svalue_t *value = sp, *first = sp - 2, *second = sp - 1;
  if (first->type != T_NUMBER) error("Start of range [ .. ] interval must be a number.\n");
  if (second->type != T_NUMBER) error("End of range [ .. ] interval must be a number.\n");
  LPC_INT a = first->u.number, b = second->u.number;
  svalue_t result;
  switch (value->type) {
    case T_ARRAY: {
      LPC_INT n = value->u.arr->size;
      LPC_INT end = (flags & 0x1) ? from_end(n, b) : b;
      LPC_INT start = (flags & 0x10) ? from_end(n, a) : a;
      // slice_array clamps; keep the bounds inside int first.
      if (start < 0) start = 0;
      // With 3 elements, 1 to 10 becomes 1 to 2, and 5 to 9 becomes 3 to 2, an empty slice.
      if (end >= n) end = n - 1;
      if (start > n) start = n;
      if (end < -1) end = -1;
      result.type = T_ARRAY;
      result.subtype = 0;
      result.u.arr = slice_array(value->u.arr, static_cast<int>(start), static_cast<int>(end));
      break;
    }
    case T_BUFFER: {
      LPC_INT n = value->u.buf->size;
      LPC_INT end = (flags & 0x1) ? from_end(n, b) : b;
      LPC_INT start = (flags & 0x10) ? from_end(n, a) : a;
      // Applied after from_end, so a bound counted from the end that came out negative is shifted
      // as well. With 4 bytes, -1 becomes 3.
      if (old_range_behavior()) {
        if (end < 0) end += n;
        if (start < 0) start += n;
      }
      if (start < 0) start = 0;
      buffer_t *b2 = sub_buffer(value->u.buf, start, end);
      free_buffer(value->u.buf);
      put_buffer(&result, b2);
      break;
    }
    case T_STRING: {
      const char *s = value->u.string;
      int len = static_cast<int>(svalue_strlen(value));
      // String bounds count grapheme clusters, not bytes, so a letter with a combining accent is
      // one position and is not split.
      EGCSmartIterator iter(s, len);
      if (!iter.ok() || !u8_validate(s, len)) error("Invalid UTF-8 string: f_range");
      LPC_INT count = iter.count();
      bool old = old_range_behavior();
      // End offset.
      int to;
      bool end_rev = (flags & 0x1) != 0;
      if (old && !end_rev && b < 0) {
        end_rev = true;
        b = saturating_negate(b);
      }
      // to is exclusive, hence the offset of the cluster after the end. In "hello", 1 to 3 takes
      // offsets 1 to 4, "ell"; an end of 2 counted from the end gives index 5 - 2 + 1 = 4, the
      // same.
      if (!end_rev) {
        if (b < 0)
          to = -1;
        else if (b >= count)
          to = len;
        else
          to = iter.index_to_offset(static_cast<int>(b + 1));
      } else {
        if (b <= 0)
          to = len;
        else if (b <= count)
          to = iter.index_to_offset(static_cast<int>(count - b + 1));
        else
          to = -1;
      }
      int from = range_start_offset(iter, a, (flags & 0x10) != 0, old, count, len, -1);
      // result takes over the stack's reference to the string, which put_substring then releases.
      result = *value;
      put_substring(&result, from, to);
      break;
    }
    default:
      error("Cannot index type '%s' using [ .. ] operator.\n", type_name(value->type));
  }
  // The bounds are numbers and the value's reference is already dealt with, so the slots are
  // dropped without being freed.
  sp = first;
  *sp = result;
}

void f_extract_range(int flags) {
  svalue_t *value = sp, *first = sp - 1;
  if (first->type != T_NUMBER) error("Start of range [ .. ] interval must be a number.\n");
  LPC_INT a = first->u.number;
  svalue_t result;
  switch (value->type) {
    case T_ARRAY: {
      LPC_INT n = value->u.arr->size;
      // Here 0x1 belongs to the start bound; in f_range that bit is the end's.
      LPC_INT start = (flags & 0x1) ? from_end(n, a) : a;
      if (start < 0) start = 0;
      if (start > n) start = n;
      result.type = T_ARRAY;
      result.subtype = 0;
      result.u.arr = slice_array(value->u.arr, static_cast<int>(start), static_cast<int>(n - 1));
      break;
    }
    case T_BUFFER: {
      LPC_INT n = value->u.buf->size;
      LPC_INT start = (flags & 0x1) ? from_end(n, a) : a;
      if (start < 0 && old_range_behavior()) start += n;
      if (start < 0) start = 0;
      buffer_t *b = sub_buffer(value->u.buf, start, n - 1);
      free_buffer(value->u.buf);
      put_buffer(&result, b);
      break;
    }
    case T_STRING: {
      const char *s = value->u.string;
      int len = static_cast<int>(svalue_strlen(value));
      EGCSmartIterator iter(s, len);
      if (!iter.ok() || !u8_validate(s, len)) error("Invalid UTF-8 String: f_extract_range.");
      LPC_INT count = iter.count();
      // A start beyond the text gives from equal to len, and so an empty string.
      int from =
          range_start_offset(iter, a, (flags & 0x1) != 0, old_range_behavior(), count, len, len);
      result = *value;
      put_substring(&result, from, len);
      break;
    }
    default:
      error("Bad argument to [ .. ] range operator.\n");
  }
  sp = first;
  *sp = result;
}

void f__evaluate() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  if (arg->type != T_FUNCTION) {
    // Anything else is its own value.
    pop_n_elems(num_arg - 1);
    return;
  }
  // A destructed object does not get to run the function; the caller receives undefined.
  if (current_object->flags & O_DESTRUCTED) {
    pop_n_elems(num_arg);
    push_undefined();
    return;
  }
  // The argument slot keeps the pointer alive while it runs.
  svalue_t *ret = call_function_pointer(arg->u.fp, num_arg - 1);
  // The call has used up its arguments, so sp is the function's slot again, and the assignment
  // replaces the function with the answer.
  assign_svalue(sp, ret);
}
