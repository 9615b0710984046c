/*
 * Carries out LPC's operators on the value stack: arithmetic, joining, bit operations, compound
 * assignment, indexing, member access and plain assignment. A binary operator finds its left
 * operand at sp - 1 and its right one at sp, writes the result over the left and lowers sp by one.
 * A compound assignment instead has the lvalue at sp with the right value below it, and indexing
 * has the container at sp with the index below. Byte, code point and range targets are reached
 * through lvalue state kept outside the stack, which must be set before the operator runs. Type
 * errors are raised while the operands are still on the stack, so the code must not pop or free
 * them earlier.
 */
#include "vm/internal/base/operators.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/internal/checked_int.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/strutils.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/array_ops.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/class.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/lvalues.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/mapping_ops.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/simulate.h"

// Integers wrap on overflow.
static inline LPC_INT wrap_add(LPC_INT a, LPC_INT b) {
  // The sum is taken on unsigned values because signed overflow is undefined in C++; the largest
  // number plus 1 comes out as the smallest.
  return static_cast<LPC_INT>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
static inline LPC_INT wrap_sub(LPC_INT a, LPC_INT b) {
  return static_cast<LPC_INT>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
static inline LPC_INT wrap_mul(LPC_INT a, LPC_INT b) {
  return static_cast<LPC_INT>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// Subtracting from an unsigned zero keeps the smallest number defined: 0 - 2^63 is again 2^63
// modulo 2^64, which reads back as the same number.
static inline LPC_INT wrap_neg(LPC_INT a) { return static_cast<LPC_INT>(0 - static_cast<uint64_t>(a)); }

// Overwrites the slot without releasing what was there, so the caller must have freed any counted
// value first. The subtype is reset too, which drops whatever mark the old number carried.
static inline void put_number(svalue_t *v, LPC_INT n) {
  v->type = T_NUMBER;
  v->subtype = 0;
  v->u.number = n;
}
static inline void put_real(svalue_t *v, LPC_FLOAT r) {
  v->type = T_REAL;
  v->subtype = 0;
  v->u.real = r;
}
// Anything that is not T_NUMBER is read as a real, so callers must have narrowed the type to these
// two beforehand.
static inline LPC_FLOAT as_real(const svalue_t *v) {
  return v->type == T_NUMBER ? static_cast<LPC_FLOAT>(v->u.number) : v->u.real;
}

// ---------------------------------------------------------------------------
// Strings

static void check_length(size_t n) {
  // Counts bytes without the terminator; a result of exactly the configured maximum still passes.
  if (n > static_cast<size_t>(CONFIG_INT(CFG_MAX_STRING_LENGTH)))
    error("Maximum string length exceeded in concatenation.\n");
}

// Replaces the string in slot (whose text is one of the parts or not) by
// a + b.  A slot holding the only reference to a private string that is a
// itself is extended in place.
static void store_concat(svalue_t *slot, const char *a, size_t la, const char *b, size_t lb) {
  // Checked before anything is touched, so that on an error the slot still holds its old string.
  check_length(la + lb);
  // Extending in place needs a sole owner, since another holder would see its own text change. The
  // test a != b covers a string added to itself: extending may move the block, and b would then
  // point at the old place.
  if (slot->type == T_STRING && slot->u.string == a && a != b && slot->subtype == STRING_MALLOC &&
      COUNTED_REF(a) == 1) {
    // The first la bytes are kept by the extension, so just b and a new terminator have to be
    // written.
    char *s = extend_string(a, static_cast<int>(la + lb));
    memcpy(s + la, b, lb);
    s[la + lb] = '\0';
    slot->u.string = s;
    return;
  }
  char *s = new_string(static_cast<uint32_t>(la + lb));
  memcpy(s, a, la);
  memcpy(s + la, b, lb);
  s[la + lb] = '\0';
  // The old string is released after both copies are made, because a is usually the text held by
  // this very slot. A slot holding another type is overwritten without being freed.
  if (slot->type == T_STRING) free_string_svalue(slot);
  put_malloced_string(slot, s);
}

// Text forms a value takes when added to a string.
struct text_form {
  // Short texts are written into buf and longer or allocated ones are held by owned, with p
  // pointing at whichever is in use. An instance must not be copied: p may point into its own buf,
  // and the destructor of each copy would free the same owned string.
  char buf[64];
  const char *p = buf;
  size_t len = 0;
  char *owned = nullptr;  // "/" + object name
  ~text_form() {
    if (owned) free_malloc_string(owned);
  }
};
// Fills t for a number, real or object; false for other types.
static bool to_text(const svalue_t *v, text_form &t) {
  switch (v->type) {
    case T_NUMBER:
      t.len = snprintf(t.buf, sizeof t.buf, "%" PRId64, static_cast<int64_t>(v->u.number));
      return true;
    case T_REAL:
      t.len = snprintf(t.buf, sizeof t.buf, "%f", v->u.real);
      // snprintf returns the length it needed, not what it wrote, so a value of 64 or more means
      // the text was cut. For example 1e100 needs 101 digits, a point and 6 decimals, 108
      // characters in all, and takes the second route.
      if (t.len >= sizeof t.buf) {
        // Large reals: "%f" writes every integer digit.
        int n = snprintf(nullptr, 0, "%f", v->u.real);
        // The string is handed to owned before it is filled, so the destructor of t releases it
        // whatever happens afterwards.
        t.owned = new_string(n);
        snprintf(t.owned, n + 1, "%f", v->u.real);
        t.p = t.owned;
        t.len = n;
      }
      return true;
    case T_OBJECT:
      // add_slash makes a new string, which t now owns; the object's own name is left alone.
      t.owned = add_slash(v->u.ob->obname);
      t.p = t.owned;
      t.len = strlen(t.owned);
      return true;
    default:
      return false;
  }
}

[[noreturn]] static void bad_add(const svalue_t *l, const svalue_t *r) {
  // The message is chosen by the right operand's type; the variants differ in spacing and in the
  // closing full stop.
  const char *form;
  switch (r->type) {
    case T_STRING:
    case T_ARRAY:
    case T_MAPPING:
    case T_REAL:
      form = "Bad type argument to +. Had %s and %s\n";
      break;
    case T_BUFFER:
      form = "Bad type argument to +. Had %s and %s.\n";
      break;
    default:
      form = "Bad type argument to +.  Had %s and %s.\n";
      break;
  }
  error(form, type_name(l->type), type_name(r->type));
}

// A new buffer of a's bytes followed by b's.
static buffer_t *join_buffers(const buffer_t *a, const buffer_t *b) {
  // Both sources are only read, so a and b may be the same buffer, and their references stay with
  // the caller. The allocation comes first, so a failure there changes nothing.
  buffer_t *n = allocate_buffer(static_cast<int32_t>(a->size + b->size));
  memcpy(n->item, a->item, a->size);
  memcpy(n->item + a->size, b->item, b->size);
  return n;
}

// Left buffer plus the bytes of a string or array.
static void add_to_buffer(svalue_t *l, svalue_t *r) {
  // The converted bytes arrive as a buffer this function must free on every path; r itself keeps
  // its value until the join has succeeded.
  buffer_t *bytes = svalue_to_buffer_bytes(r);
  buffer_t *n;
  // If the join fails, the temporary buffer is known to nobody else, so it is freed here and the
  // error passed on. Both operands are then still whole on the stack.
  try {
    n = join_buffers(l->u.buf, bytes);
  } catch (...) {
    free_buffer(bytes);
    throw;
  }
  free_buffer(bytes);
  // Releases the right operand as well, so the caller must just lower sp and not free r again.
  int_free_svalue(r);
  free_buffer(l->u.buf);
  l->u.buf = n;
}

void f_add() {
  // Dispatch goes by the right operand first and then by the left one, and the result replaces the
  // left operand in place.
  svalue_t *l = sp - 1, *r = sp;
  switch (r->type) {
    case T_NUMBER:
      if (l->type == T_NUMBER) {
        put_number(l, wrap_add(l->u.number, r->u.number));
      } else if (l->type == T_REAL) {
        put_real(l, l->u.real + static_cast<LPC_FLOAT>(r->u.number));
      } else if (l->type == T_STRING) {
        text_form t;
        // The return value can be ignored because a number always has a text form. With "ab" + 5
        // the left slot becomes "ab5".
        to_text(r, t);
        store_concat(l, l->u.string, svalue_strlen(l), t.p, t.len);
      } else {
        bad_add(l, r);
      }
      // A number holds no reference, so lowering sp is enough to drop it.
      sp--;
      return;
    case T_REAL:
      // Types are distinct bits, so one mask test accepts either a number or a real.
      if (l->type & (T_NUMBER | T_REAL)) {
        put_real(l, as_real(l) + r->u.real);
      } else if (l->type == T_STRING) {
        text_form t;
        to_text(r, t);
        store_concat(l, l->u.string, svalue_strlen(l), t.p, t.len);
      } else {
        bad_add(l, r);
      }
      sp--;
      return;
    case T_STRING:
      if (l->type == T_STRING) {
        store_concat(l, l->u.string, svalue_strlen(l), r->u.string, svalue_strlen(r));
      } else if (l->type & (T_NUMBER | T_REAL | T_OBJECT)) {
        text_form t;
        to_text(l, t);
        // The result is built in a fresh slot that starts as a plain zero, so store_concat has
        // nothing to free there. The left operand is released after the join, so an over-long
        // result raises its error with both operands intact. For 5 + "ab" this yields "5ab".
        svalue_t made = const0;
        store_concat(&made, t.p, t.len, r->u.string, svalue_strlen(r));
        int_free_svalue(l);
        *l = made;
      } else if (l->type == T_BUFFER) {
        add_to_buffer(l, r);
        // Returns here rather than falling to the common end, because add_to_buffer has already
        // freed the right operand and a second free would spoil its count.
        sp--;
        return;
      } else {
        bad_add(l, r);
      }
      // store_concat copied the bytes of r and took no reference, so the stack's own one is
      // released here.
      free_string_svalue(r);
      sp--;
      return;
    case T_OBJECT:
      if (l->type != T_STRING) bad_add(l, r);
      {
        text_form t;
        to_text(r, t);
        store_concat(l, l->u.string, svalue_strlen(l), t.p, t.len);
      }
      // The text made from the object's name is a separate copy, so the object reference can be
      // dropped once the join is done.
      int_free_svalue(r);
      sp--;
      return;
    case T_ARRAY:
      if (l->type == T_ARRAY) {
        // add_array takes over the references of both arrays, which is why neither is freed here.
        l->u.arr = add_array(l->u.arr, r->u.arr);
      } else if (l->type == T_BUFFER) {
        add_to_buffer(l, r);
      } else {
        bad_add(l, r);
      }
      sp--;
      return;
    case T_MAPPING:
      if (l->type != T_MAPPING) bad_add(l, r);
      {
        // Unlike add_array, add_mapping leaves both references with the caller. They are released
        // after the new mapping exists, so an error while building it finds both operands still
        // valid.
        mapping_t *m = add_mapping(l->u.map, r->u.map);
        free_mapping(r->u.map);
        free_mapping(l->u.map);
        l->u.map = m;
      }
      sp--;
      return;
    case T_BUFFER:
      if (l->type != T_BUFFER) bad_add(l, r);
      {
        // The joined buffer is complete before either source is freed, which also holds when both
        // slots name one buffer.
        buffer_t *b = join_buffers(l->u.buf, r->u.buf);
        free_buffer(r->u.buf);
        free_buffer(l->u.buf);
        l->u.buf = b;
      }
      sp--;
      return;
    default:
      bad_add(l, r);
  }
}

void f_subtract() {
  svalue_t *l = sp - 1, *r = sp;
  if (l->type == T_NUMBER && r->type == T_NUMBER) {
    l->u.number = wrap_sub(l->u.number, r->u.number);  // keeps the left subtype
  } else if ((l->type | r->type) == T_REAL || (l->type | r->type) == (T_REAL | T_NUMBER)) {
    // Or-ing the type bits gives T_REAL when both are real and T_REAL | T_NUMBER when they are
    // mixed; two numbers were handled above, so they cannot reach this test.
    put_real(l, as_real(l) - as_real(r));
  } else if (l->type == T_ARRAY && r->type == T_ARRAY) {
    // subtract_array takes over both references, so the right slot is simply dropped.
    l->u.arr = subtract_array(l->u.arr, r->u.arr);
  } else if (!(l->type & (T_NUMBER | T_REAL | T_ARRAY))) {
    error("Bad left type to -.\n");
  } else if (r->type & (T_NUMBER | T_REAL | T_ARRAY)) {
    // Each operand would be acceptable by itself but the pair is not, for example an array minus
    // 1.
    error("Arguments to - do not have compatible types.\n");
  } else {
    error("Bad right type to -.\n");
  }
  sp--;
}

void f_multiply() {
  svalue_t *l = sp - 1, *r = sp;
  // Because types are bits, the union equals a single type exactly when both operands have that
  // type, so one value stands for both checks.
  int both = l->type | r->type;
  if (both == T_NUMBER) {
    put_number(l, wrap_mul(l->u.number, r->u.number));
  } else if (both == T_REAL || both == (T_REAL | T_NUMBER)) {
    put_real(l, as_real(l) * as_real(r));
  } else if (both == T_MAPPING) {
    // With the last argument 1 the result is a mapping of its own and both operands are freed
    // below; f_mult_eq passes 0 to change its target in place.
    mapping_t *m = compose_mapping(l->u.map, r->u.map, 1);
    free_mapping(r->u.map);
    free_mapping(l->u.map);
    l->u.map = m;
  } else if (!(l->type & (T_NUMBER | T_REAL | T_MAPPING))) {
    bad_argument(l, T_NUMBER | T_REAL | T_MAPPING, 1, F_MULTIPLY);
  } else if (r->type & (T_NUMBER | T_REAL | T_MAPPING)) {
    error("Args to * are not compatible.\n");
  } else {
    bad_argument(r, T_NUMBER | T_REAL | T_MAPPING, 2, F_MULTIPLY);
  }
  sp--;
}

// Quotient of two numbers: -1 negates (so the smallest number stays itself
// instead of trapping); otherwise truncation toward zero.
static inline LPC_INT int_divide(LPC_INT a, LPC_INT b) { return b == -1 ? wrap_neg(a) : a / b; }
// The smallest number % -1 would trap on common processors although the remainder is 0, so -1 is
// answered without dividing. Otherwise the sign follows the dividend: -7 % 3 is -1. Callers must
// rule out a zero divisor first.
static inline LPC_INT int_modulus(LPC_INT a, LPC_INT b) { return b == -1 ? 0 : a % b; }

void f_divide() {
  svalue_t *l = sp - 1, *r = sp;
  if (!(l->type & (T_NUMBER | T_REAL))) bad_argument(l, T_NUMBER | T_REAL, 1, F_DIVIDE);
  if (!(r->type & (T_NUMBER | T_REAL))) bad_argument(r, T_NUMBER | T_REAL, 2, F_DIVIDE);
  // Both types are known to be number or real from here on, which leaves the last branch with a
  // real on the left and either type on the right.
  if (l->type == T_NUMBER && r->type == T_NUMBER) {
    if (r->u.number == 0) error("Division by zero\n");
    // Truncation means -7 / 2 gives -3, not -4.
    put_number(l, int_divide(l->u.number, r->u.number));
  } else if (l->type == T_NUMBER) {
    // The comparison is also true for negative zero, so that is refused as well.
    if (r->u.real == 0.0) error("Division by 0.0\n");
    put_real(l, static_cast<LPC_FLOAT>(l->u.number) / r->u.real);
  } else {
    if (as_real(r) == 0.0) error("Division by zero\n");
    put_real(l, l->u.real / as_real(r));
  }
  sp--;
}

// Both operands must be numbers (argument errors with mask 0x2).
static inline void need_numbers(int instruction) {
  // The left operand is tested first and is the one blamed when both are wrong. Once this returns,
  // callers may read u.number of both slots without further checks.
  if (sp[-1].type != T_NUMBER) bad_argument(sp - 1, T_NUMBER, 1, instruction);
  if (sp->type != T_NUMBER) bad_argument(sp, T_NUMBER, 2, instruction);
}

void f_mod() {
  need_numbers(F_MOD);
  if (sp->u.number == 0) error("Modulus by zero.\n");
  put_number(sp - 1, int_modulus(sp[-1].u.number, sp->u.number));
  sp--;
}

static void and_or(int instruction) {
  svalue_t *l = sp - 1, *r = sp;
  if (l->type == T_ARRAY && r->type == T_ARRAY) {
    // Both array helpers take over the two references, so the result goes into the left slot and
    // the right one is dropped without a free.
    l->u.arr = instruction == F_AND ? intersect_array(r->u.arr, l->u.arr)
                                    : union_array(l->u.arr, r->u.arr);
    sp--;
    return;
  }
  if (l->type == T_NUMBER && r->type == T_NUMBER) {
    put_number(l, instruction == F_AND ? (l->u.number & r->u.number) : (l->u.number | r->u.number));
    sp--;
    return;
  }
  // With a number on the left the right operand must be the mismatch; in every other mixed case,
  // such as an array and a number, the left one is blamed.
  if (l->type == T_NUMBER) bad_argument(r, T_NUMBER, 2, instruction);
  bad_argument(l, T_NUMBER, 1, instruction);
}
void f_and() { and_or(F_AND); }
void f_or() { and_or(F_OR); }

void f_xor() {
  need_numbers(F_XOR);
  put_number(sp - 1, sp[-1].u.number ^ sp->u.number);
  sp--;
}

// Shift counts use their low six bits; >> is arithmetic.
static inline LPC_INT shift_left(LPC_INT a, LPC_INT n) {
  // Shifting as unsigned keeps negative values and lost high bits defined. The mask keeps the
  // count within 0..63, since a shift by 64 or more is undefined: 1 << 65 acts as 1 << 1 and gives
  // 2, and a count of -1 acts as 63.
  return static_cast<LPC_INT>(static_cast<uint64_t>(a) << (n & 63));
}
// The sign bit is copied in from the left, so -8 >> 1 gives -4 and a negative number shifted far
// enough ends at -1.
static inline LPC_INT shift_right(LPC_INT a, LPC_INT n) { return a >> (n & 63); }

void f_lsh() {
  need_numbers(F_LSH);
  put_number(sp - 1, shift_left(sp[-1].u.number, sp->u.number));
  sp--;
}
void f_rsh() {
  need_numbers(F_RSH);
  put_number(sp - 1, shift_right(sp[-1].u.number, sp->u.number));
  sp--;
}

void f_not() {
  // Only the number 0 counts as false. Any other type yields 0 after its reference is released,
  // even the real 0.0 or an empty string.
  if (sp->type == T_NUMBER) {
    put_number(sp, sp->u.number == 0);
    return;
  }
  int_free_svalue(sp);
  put_number(sp, 0);
}

void f_negate() {
  if (sp->type == T_NUMBER)
    put_number(sp, wrap_neg(sp->u.number));
  else if (sp->type == T_REAL)
    sp->u.real = -sp->u.real;
  else
    error("Bad argument to unary minus\n");
}

void f_compl() {
  if (sp->type != T_NUMBER) error("Bad argument to ~\n");
  put_number(sp, ~sp->u.number);
}

// ---------------------------------------------------------------------------
// Compound assignments.  The right value lies below the lvalue; each case
// updates the target and then finish() pops the lvalue and leaves a copy of
// the new target in the right value's slot.  A case that took over the right
// value's reference leaves const0 in its slot.

static inline void finish(svalue_t *target) {
  // The right value's slot is freed before it is reused, so it must hold a live value or const0; a
  // reference already taken over would be released twice. The target keeps its own reference and
  // the stack copy gains another.
  svalue_t *r = sp - 1;
  int_free_svalue(r);
  assign_svalue_no_free(r, target);
  sp--;
}

// A byte or codepoint target: the result is the new number.
static inline void finish_number(LPC_INT n) {
  // Nothing is freed here: callers have already checked that the right value is a number.
  put_number(sp - 1, n);
  sp--;
}

// The lvalue on the stack carries just the byte marker type, while the address sits in this one
// global. It is therefore good for one byte lvalue at a time.
static inline unsigned char *byte_target() { return global_lvalue_byte.u.lvalue_byte; }

static void store_byte(LPC_INT v) {
  // The range is tested before the write, so a refused value leaves the byte as it was: adding 10
  // to a byte of 250 raises an error and does not wrap to 4.
  if (v < 0 || v > 255) error("Buffer byte value out of range: must be 0..255.\n");
  *byte_target() = static_cast<unsigned char>(v);
}

void f_add_eq(int instruction) {
  if (sp->type != T_LVALUE) error("Invalid Program: non-lvalue argument to +=.");
  // t is either a real variable or container slot, or a marker whose type says that the target is
  // a byte or a code point held elsewhere.
  svalue_t *t = sp->u.lvalue, *r = sp - 1;
  switch (t->type) {
    case T_LVALUE_CODEPOINT:
      if (r->type != T_NUMBER) error("Bad right type to += of char lvalue.\n");
      // The helper updates the string and returns the new code point, which becomes the value of
      // the expression.
      finish_number(add_lvalue_codepoint(r->u.number));
      break;
    case T_LVALUE_BYTE:
      if (r->type != T_NUMBER) error("Bad right type to += of char lvalue.\n");
      store_byte(static_cast<LPC_INT>(*byte_target()) + r->u.number);
      finish_number(*byte_target());
      break;
    case T_NUMBER:
      if (r->type == T_NUMBER)
        put_number(t, wrap_add(t->u.number, r->u.number));
      else if (r->type == T_REAL)
        put_real(t, static_cast<LPC_FLOAT>(t->u.number) + r->u.real);
      else
        error("Left hand side of += is a number (or zero); right side is not a number.\n");
      finish(t);
      break;
    case T_REAL:
      if (!(r->type & (T_NUMBER | T_REAL)))
        error("Left hand side of += is a number (or zero); right side is not a number.\n");
      t->u.real += as_real(r);
      finish(t);
      break;
    case T_STRING:
      if (r->type == T_STRING) {
        // The right string keeps its reference here and finish() releases it. The target may be
        // extended in place when it is the sole holder of its text.
        store_concat(t, t->u.string, svalue_strlen(t), r->u.string, svalue_strlen(r));
      } else {
        text_form form;
        if (!to_text(r, form)) bad_argument(r, T_STRING | T_NUMBER | T_REAL | T_OBJECT, 2, instruction);
        store_concat(t, t->u.string, svalue_strlen(t), form.p, form.len);
      }
      finish(t);
      break;
    case T_ARRAY:
      if (r->type != T_ARRAY) bad_argument(r, T_ARRAY, 2, instruction);
      // add_array uses up the references of both arrays, so the right slot has to be cleared
      // before finish() frees it.
      t->u.arr = add_array(t->u.arr, r->u.arr);
      *r = const0;
      finish(t);
      break;
    case T_MAPPING:
      if (r->type != T_MAPPING) bad_argument(r, T_MAPPING, 2, instruction);
      // The target mapping is changed in place, so everyone who holds it sees the new entries,
      // unlike with +, which makes a new mapping. Adding a mapping to itself or adding an empty
      // one would change nothing and is skipped.
      if (r->u.map != t->u.map && MAP_COUNT(r->u.map)) add_to_mapping(t->u.map, r->u.map, 0);
      finish(t);
      break;
    case T_BUFFER: {
      if (!(r->type & (T_STRING | T_ARRAY | T_BUFFER)))
        bad_argument(r, T_STRING | T_ARRAY | T_BUFFER, 2, instruction);
      buffer_t *made;
      if (r->type == T_BUFFER) {
        made = join_buffers(t->u.buf, r->u.buf);
      } else {
        buffer_t *bytes = svalue_to_buffer_bytes(r);
        // The temporary bytes belong to this block alone, so they are freed before the error
        // travels on; the target still holds its old buffer at that point.
        try {
          made = join_buffers(t->u.buf, bytes);
        } catch (...) {
          free_buffer(bytes);
          throw;
        }
        free_buffer(bytes);
      }
      // The target gets a new buffer, so other holders of the old one keep its former contents.
      // The old one is released after the join has read it.
      free_buffer(t->u.buf);
      t->u.buf = made;
      finish(t);
      break;
    }
    default:
      bad_arg(1, instruction);
  }
  // The void form wants no result, so the copy left by finish() is popped. That also removes the
  // extra reference to a string target, which lets the next += extend it in place.
  if (instruction == F_VOID_ADD_EQ) pop_stack();
}

void f_sub_eq() {
  svalue_t *t = sp->u.lvalue, *r = sp - 1;
  if (t->type == T_NUMBER && r->type == T_NUMBER) {
    put_number(t, wrap_sub(t->u.number, r->u.number));
  } else if ((t->type | r->type) == T_REAL || (t->type | r->type) == (T_REAL | T_NUMBER)) {
    put_real(t, as_real(t) - as_real(r));
  } else if (t->type == T_ARRAY && r->type == T_ARRAY) {
    // As in f_add_eq, the array helper consumes both references, and the right slot must be
    // cleared before finish() runs.
    t->u.arr = subtract_array(t->u.arr, r->u.arr);
    *r = const0;
  } else if (t->type == T_LVALUE_BYTE && r->type == T_NUMBER) {
    store_byte(static_cast<LPC_INT>(*byte_target()) - r->u.number);
    finish_number(*byte_target());
    return;
  } else if (t->type == T_LVALUE_CODEPOINT && r->type == T_NUMBER) {
    // The smallest number has no positive counterpart, so the largest one stands in for it; both
    // are far beyond any code point distance. Other values are simply negated to turn the
    // subtraction into an addition.
    LPC_INT delta = r->u.number == INT64_MIN ? INT64_MAX : -r->u.number;
    finish_number(add_lvalue_codepoint(delta));
    return;
  } else if (!(r->type & (T_NUMBER | T_REAL | T_ARRAY))) {
    error("Bad right type to -=\n");
  } else if (t->type & (T_NUMBER | T_REAL | T_ARRAY)) {
    error("Arguments to -= do not match in type.\n");
  } else {
    error("Bad left type to -=\n");
  }
  finish(t);
}

void f_mult_eq() {
  svalue_t *t = sp->u.lvalue, *r = sp - 1;
  int both = t->type | r->type;
  if (both == T_NUMBER) {
    put_number(t, wrap_mul(t->u.number, r->u.number));
  } else if (both == T_REAL || both == (T_REAL | T_NUMBER)) {
    put_real(t, as_real(t) * as_real(r));
  } else if (both == T_MAPPING) {
    // With 0 as the last argument the target mapping is modified in place and the return value is
    // not needed. The right mapping keeps its reference until finish() frees it.
    compose_mapping(t->u.map, r->u.map, 0);
  } else if (r->type & (T_NUMBER | T_REAL | T_MAPPING)) {
    error("Bad left type to *=\n");
  } else {
    error("Bad right type to *=\n");
  }
  finish(t);
}

void f_div_eq() {
  svalue_t *t = sp->u.lvalue, *r = sp - 1;
  // The target's type stays in the low bits and the right type is shifted above it, which tells
  // real / number from number / real; a plain union of the bits could not.
  switch (t->type | (r->type << 8)) {
    case T_REAL | (T_REAL << 8):
      // The two letters in these messages give the types of target and divisor in that order, so
      // 0rn means a real target and a number divisor.
      if (r->u.real == 0.0) error("Division by 0rr\n");
      t->u.real /= r->u.real;
      break;
    case T_NUMBER | (T_NUMBER << 8):
      if (r->u.number == 0) error("Division by 0nn\n");
      put_number(t, int_divide(t->u.number, r->u.number));
      break;
    case T_REAL | (T_NUMBER << 8):
      if (r->u.number == 0) error("Division by 0rn\n");
      t->u.real /= static_cast<LPC_FLOAT>(r->u.number);
      break;
    case T_NUMBER | (T_REAL << 8):
      if (r->u.real == 0.0) error("Division by 0nr\n");
      // Dividing a number by a real changes the target's type to real.
      put_real(t, static_cast<LPC_FLOAT>(t->u.number) / r->u.real);
      break;
    default:
      // A usable right type means the target must be at fault; otherwise the right value is
      // blamed, even if both are wrong.
      if (r->type & (T_NUMBER | T_REAL)) error("Bad left type to /=\n");
      error("Bad right type to /=\n");
  }
  finish(t);
}

void f_mod_eq() {
  svalue_t *t = sp->u.lvalue, *r = sp - 1;
  // error() takes a format, so the percent sign is doubled to come out once.
  if (t->type != T_NUMBER) error("Bad left type to %%=\n");
  if (r->type != T_NUMBER) error("Bad right type to %%=\n");
  if (r->u.number == 0) error("Modulo by 0\n");
  put_number(t, int_modulus(t->u.number, r->u.number));
  finish(t);
}

static void and_or_eq(bool is_and) {
  svalue_t *t = sp->u.lvalue, *r = sp - 1;
  if (t->type == T_ARRAY && r->type == T_ARRAY) {
    // Both helpers take over the target's reference and the right one, so the right slot is
    // cleared before finish() frees it.
    t->u.arr = is_and ? intersect_array(t->u.arr, r->u.arr) : union_array(t->u.arr, r->u.arr);
    *r = const0;
  } else if (t->type == T_NUMBER && r->type == T_NUMBER) {
    put_number(t, is_and ? (t->u.number & r->u.number) : (t->u.number | r->u.number));
  } else if (t->type == T_NUMBER) {
    error(is_and ? "Bad right type to &=\n" : "Bad right type to |=\n");
  } else {
    error(is_and ? "Bad left type to &=\n" : "Bad left type to |=\n");
  }
  finish(t);
}
void f_and_eq() { and_or_eq(true); }
void f_or_eq() { and_or_eq(false); }

// ^=, <<= and >>=: numbers only.
static svalue_t *number_target(const char *left_error, const char *right_error) {
  // Checks both operands and returns the target, leaving the stack as it is; callers then read
  // sp[-1] as a number and end with finish(). The messages are used as formats, so they must hold
  // no stray percent sign.
  svalue_t *t = sp->u.lvalue;
  if (t->type != T_NUMBER) error(left_error);
  if (sp[-1].type != T_NUMBER) error(right_error);
  return t;
}
void f_xor_eq() {
  svalue_t *t = number_target("Bad left type to ^=\n", "Bad right type to ^=\n");
  put_number(t, t->u.number ^ sp[-1].u.number);
  finish(t);
}
void f_lsh_eq() {
  svalue_t *t = number_target("Bad left type to <<=\n", "Bad right type to <<=\n");
  put_number(t, shift_left(t->u.number, sp[-1].u.number));
  finish(t);
}
void f_rsh_eq() {
  svalue_t *t = number_target("Bad left type to >>=\n", "Bad right type to >>=\n");
  put_number(t, shift_right(t->u.number, sp[-1].u.number));
  finish(t);
}

void f_inc_dec(int instruction) {
  // Separates the direction from the form: this flag picks the step, while the end of the function
  // looks at the instruction again to decide what value stays on the stack.
  bool inc = instruction == F_INC || instruction == F_PRE_INC || instruction == F_POST_INC;
  if (sp->type != T_LVALUE) {
    if (instruction == F_INC) error("Invalid Program: non-lvalue argument to ++\n");
    error(inc ? "Invalid Program: non-lvalue argument to ++." : "Invalid Program: non-lvalue argument to --.");
  }
  svalue_t *t = sp->u.lvalue;
  // Numbers and reals hold no references, so these two can be plain copies that need no release.
  svalue_t before, after;
  switch (t->type) {
    case T_NUMBER:
      put_number(&before, t->u.number);
      put_number(t, inc ? wrap_add(t->u.number, 1) : wrap_sub(t->u.number, 1));
      after = *t;
      break;
    case T_REAL:
      before = *t;
      t->u.real += inc ? 1.0 : -1.0;
      after = *t;
      break;
    case T_LVALUE_BYTE:
      put_number(&before, *byte_target());
      // Stepping a byte of 255 up or 0 down fails in store_byte, before the byte is written.
      store_byte(before.u.number + (inc ? 1 : -1));
      put_number(&after, *byte_target());
      break;
    case T_LVALUE_CODEPOINT: {
      // The helper reports just the new code point, so the old one is worked back from it: after
      // ++ on 97 it returns 98 and before becomes 97.
      int c = add_lvalue_codepoint(inc ? 1 : -1);
      put_number(&after, c);
      put_number(&before, inc ? c - 1 : c + 1);
      break;
    }
    default:
      error(inc ? "++ of non-numeric argument\n" : "-- of non-numeric argument\n");
  }
  // The plain forms leave nothing on the stack. The others replace the lvalue with a value, the
  // new one for the prefix forms and the old one for the postfix forms.
  if (instruction == F_INC || instruction == F_DEC)
    sp--;
  else
    *sp = (instruction == F_PRE_INC || instruction == F_PRE_DEC) ? after : before;
}

// ---------------------------------------------------------------------------
// Indexing

// Copy of a container slot for reading: a destructed object there becomes
// undefined first.
static void read_slot(svalue_t *to, svalue_t *slot) {
  // The undefined value is written into the container itself, so the container lets go of the
  // destructed object and later reads find the zero directly. The destination is filled without
  // being freed and must hold nothing counted.
  if (slot->type == T_OBJECT && (slot->u.ob->flags & O_DESTRUCTED)) assign_svalue(slot, &const0u);
  assign_svalue_no_free(to, slot);
}

[[noreturn]] static void bad_index_type(const svalue_t *x) {
  // Zero gets a message of its own, since indexing a value that was not set is a different mistake
  // from indexing an unsuitable type.
  if (x->type == T_NUMBER && x->u.number == 0) error("Value being indexed is zero.\n");
  error("Cannot index value of type '%s'.\n", type_name(x->type));
}

// Code point of cluster i of a string value, for x[i] and x[<n].
static int string_char(const svalue_t *x, LPC_INT i, const char *bounds, const char *multi) {
  // The index is checked before it is narrowed to int; otherwise 4294967296 would turn into 0 and
  // quietly pick the first character.
  if (i > INT32_MAX || i < INT32_MIN) error(bounds);
  int c = u8_egc_index_as_single_codepoint(x->u.string, static_cast<int>(svalue_strlen(x)),
                                           static_cast<int>(i));
  // The lookup answers -2 for an index outside the string and another negative value for a cluster
  // that is not a single code point. Each gets the message the caller passed for it.
  if (c == -2) error(bounds);
  if (c < 0) error(multi);
  return c;
}

// Leaves result in the index's slot after releasing the container.
static inline void index_result(svalue_t *x, const svalue_t &result) {
  // The result must already hold its own reference, because freeing the container may destroy the
  // slot it was read from. The index below is freed next, and the result then moves into that slot
  // without a change in its count.
  int_free_svalue(x);
  sp--;
  int_free_svalue(sp);
  *sp = result;
}

void f_index() {
  // The container is on top and the index below it; f_rindex and f_map_index_optional use the same
  // layout.
  svalue_t *x = sp, *i = sp - 1;
  svalue_t result;
  switch (x->type) {
    case T_MAPPING: {
      // A missing key is not an error and yields the undefined zero.
      svalue_t *v = find_in_mapping(x->u.map, i);
      if (v)
        read_slot(&result, v);
      else
        result = const0u;
      break;
    }
    case T_ARRAY: {
      if (i->type != T_NUMBER) error("Array indexes must be integers.\n");
      if (i->u.number < 0) error("Array index must be positive or zero.\n");
      if (i->u.number >= x->u.arr->size) error("Array index out of bounds.\n");
      read_slot(&result, &x->u.arr->item[i->u.number]);
      break;
    }
    case T_STRING:
      if (i->type != T_NUMBER) error("String indexes must be integers.\n");
      // Negative values are refused here because string_char would take them as positions counted
      // from the end.
      if (i->u.number < 0) error("String index out of bounds.\n");
      put_number(&result, string_char(x, i->u.number, "String index out of bounds.\n",
                                      "String index only work for single codepoint character.\n"));
      break;
    case T_BUFFER:
      if (i->type != T_NUMBER) error("Buffer indexes must be integers.\n");
      // The cast turns a negative index into a huge one, so a single comparison guards both ends
      // of the buffer.
      if (static_cast<uint64_t>(i->u.number) >= x->u.buf->size) error("Buffer index out of bounds.\n");
      put_number(&result, x->u.buf->item[i->u.number]);
      break;
    default:
      bad_index_type(x);
  }
  index_result(x, result);
}

void f_rindex() {
  svalue_t *x = sp, *i = sp - 1;
  svalue_t result;
  switch (x->type) {
    case T_ARRAY: {
      if (i->type != T_NUMBER) error("Indexing an array with an illegal type.\n");
      LPC_INT n = x->u.arr->size, k = from_end(n, i->u.number);
      // A negative distance is refused whatever from_end makes of it, and k is checked at both
      // ends before it is used as an index.
      if (i->u.number < 0 || k < 0 || k >= n) error("Array index out of bounds.\n");
      read_slot(&result, &x->u.arr->item[k]);
      break;
    }
    case T_BUFFER: {
      if (i->type != T_NUMBER) error("Indexing a buffer with an illegal type.\n");
      LPC_INT n = x->u.buf->size, k = from_end(n, i->u.number);
      if (i->u.number < 0 || k < 0 || k >= n) error("Buffer index out of bounds.\n");
      put_number(&result, x->u.buf->item[k]);
      break;
    }
    case T_STRING:
      if (i->type != T_NUMBER) error("Indexing a string with an illegal type.\n");
      // Distance 0 needs its own answer: negated it would still be 0 and string_char would return
      // the first character. The result is 0, while arrays and buffers are held to their bounds.
      if (i->u.number == 0) {
        put_number(&result, 0);
        break;
      }
      // This value cannot be negated in the line below without overflow, so it is reported as out
      // of bounds beforehand.
      if (i->u.number == INT64_MIN) error("String rindex out of bounds.\n");
      put_number(&result, string_char(x, -i->u.number, "String rindex out of bounds.\n",
                                      "String rindex only work for single codepoint character.\n"));
      break;
    default:
      bad_index_type(x);
  }
  index_result(x, result);
}

// ---------------------------------------------------------------------------
// Members

static svalue_t *class_member(int m) {
  // The returned slot lies inside the class on the stack, so callers must finish with it, or
  // arrange for its owner, before releasing that class. Class values are stored as arrays, hence
  // u.arr.
  if (sp->type != T_CLASS) error("Tried to take a member of something that isn't a class.\n");
  if (m >= static_cast<int>(sp->u.arr->size)) error("Class has no corresponding member.\n");
  return &sp->u.arr->item[m];
}

void f_member(int m) {
  svalue_t *slot = class_member(m);
  svalue_t v;
  // The member is copied with its own reference before the class is freed, since the stack may
  // hold the last reference to the class.
  read_slot(&v, slot);
  free_class(sp->u.arr);
  *sp = v;
}

void f_member_lvalue(int m) {
  svalue_t *slot = class_member(m);
  // The owner of the slot is recorded before release_lvalue_container deals with the stack's hold
  // on the class, because the stack entry is then overwritten by the lvalue and no longer names
  // its container.
  lv_owner_type = T_CLASS;
  lv_owner = reinterpret_cast<refed_t *>(sp->u.arr);
  release_lvalue_container(sp);
  sp->type = T_LVALUE;
  sp->subtype = 0;
  sp->u.lvalue = slot;
}

static const char *member_key(int s, const char *message) {
  // The key is found by its number in the current program's string table. The number is checked
  // against the table's size, and the message must have a %d for it.
  if (s >= current_prog->num_strings) error(message, s);
  return current_prog->strings[s];
}

void f_map_member(int s, int instruction) {
  const char *key =
      member_key(s, instruction == F_MAP_MEMBER_OPTIONAL
                        ? "Invalid Program: string %d out of range in F_MAP_MEMBER_OPTIONAL!"
                        : "Invalid Program: string %d out of range in F_MAP_MEMBER!");
  if (sp->type != T_MAPPING) {
    // The optional form accepts any value: one that is not a mapping is released and replaced by
    // the undefined zero, where the plain form raises an error.
    if (instruction == F_MAP_MEMBER_OPTIONAL) {
      int_free_svalue(sp);
      *sp = const0u;
      return;
    }
    error("Tried to take a member of something that isn't a mapping.\n");
  }
  svalue_t *v = find_string_in_mapping(sp->u.map, key);
  // Starts as undefined so that a missing key needs no branch of its own. A found value is copied
  // before the mapping is freed below.
  svalue_t result = const0u;
  if (v) read_slot(&result, v);
  free_mapping(sp->u.map);
  *sp = result;
}

void f_map_member_lvalue(int s) {
  const char *key = member_key(s, "Invalid Program: string %d out of range in F_MAP_MEMBER_LVALUE!");
  if (sp->type != T_MAPPING) error("Tried to take a member of something that isn't a mapping.\n");
  mapping_t *m = sp->u.map;
  // This asks for a slot to write to, not for a plain lookup as in f_map_member, so that a key can
  // be assigned before it has a value.
  svalue_t *slot = find_for_insert_shared(m, key);
  lv_owner_type = T_MAPPING;
  lv_owner = reinterpret_cast<refed_t *>(m);
  release_lvalue_container(sp);
  sp->type = T_LVALUE;
  sp->subtype = 0;
  sp->u.lvalue = slot;
}

void f_map_index_optional() {
  svalue_t *x = sp, *k = sp - 1;
  // Both a container that is not a mapping and a missing key end with this undefined value;
  // index_result still releases the container and the key.
  svalue_t result = const0u;
  if (x->type == T_MAPPING) {
    svalue_t *v = find_in_mapping(x->u.map, k);
    if (v) read_slot(&result, v);
  }
  index_result(x, result);
}

// ---------------------------------------------------------------------------
// Assignment

// Writes v through the lvalue target; v keeps its reference.
static void assign_through(svalue_t *t, svalue_t *v) {
  // The special cases write through the shared lvalue state and use t just for its type; an
  // ordinary target gets a copy and releases its old value.
  switch (t->type) {
    case T_LVALUE_RANGE:
      assign_lvalue_range(v);
      break;
    case T_LVALUE_CODEPOINT:
      if (v->type != T_NUMBER) error("Illegal rhs to char lvalue\n");
      assign_lvalue_codepoint_value(v->u.number);
      break;
    case T_LVALUE_BYTE:
      if (v->type != T_NUMBER) error("Illegal rhs to byte lvalue\n");
      store_byte(v->u.number);
      break;
    default:
      assign_svalue(t, v);
  }
}

void f_assign() {
  // The assigned value stays at sp - 1 as the result of the expression, so popping the lvalue is
  // all that remains.
  assign_through(sp->u.lvalue, sp - 1);
  sp--;
}

void f_void_assign() {
  svalue_t *t = sp->u.lvalue, *v = sp - 1;
  // An invalid value cancels the assignment: both entries are dropped and the target keeps what it
  // had.
  if (v->type == T_INVALID) {
    sp -= 2;
    return;
  }
  switch (t->type) {
    case T_LVALUE_RANGE:
      copy_lvalue_range(v);
      break;
    case T_LVALUE_CODEPOINT:
      if (v->type != T_NUMBER) error("Illegal rhs to byte lvalue\n");
      assign_lvalue_codepoint_value(v->u.number);
      break;
    case T_LVALUE_BYTE:
      if (v->type != T_NUMBER) error("Illegal rhs to byte lvalue\n");
      store_byte(v->u.number);
      break;
    default: {
      // The value moves from the stack into the target, which saves raising and lowering its
      // count. The old value is set aside and freed once the target holds the new one, and the
      // stack slot must not be freed since its reference has moved.
      svalue_t old = *t;
      *t = *v;
      int_free_svalue(&old);
      sp -= 2;
      return;
    }
  }
  // The range, code point and byte cases leave the value's reference on the stack, so it is
  // released here; the default case has already returned.
  int_free_svalue(v);
  sp -= 2;
}

void f_assign_value() {
  // The layout is the reverse of f_assign: the value is on top and the lvalue lies below it.
  if (sp->type == T_LVALUE || sp[-1].type != T_LVALUE)
    error("Invalid Program: bad stack for F_ASSIGN_VALUE.");
  assign_through(sp[-1].u.lvalue, sp);
  // The value slides down over the lvalue together with its reference, so sp is lowered without a
  // free and the value remains as the result.
  sp[-1] = *sp;
  sp--;
}
