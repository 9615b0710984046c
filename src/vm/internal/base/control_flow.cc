// Control flow: the slow paths of the fused loop-counter instructions, the
// clock of time expressions and the foreach protocol.
#include "vm/internal/base/control_flow.h"

#include <sys/time.h>

#include <cstring>

#include <unicode/utf8.h>

#include "base/internal/EGCIterator.h"
#include "base/internal/strutils.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/lvalues.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/mapping_ops.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"

static inline bool is_zero_value(const svalue_t *v) {
  return (v->type == T_NUMBER && v->u.number == 0) || (v->type == T_REAL && v->u.real == 0.0);
}

static inline bool is_destructed_object(const svalue_t *v) {
  return v->type == T_OBJECT && (v->u.ob->flags & O_DESTRUCTED);
}

bool loop_cond_local_slow(svalue_t *a, svalue_t *b) {
  switch (a->type | b->type) {
    case T_NUMBER:
      return a->u.number < b->u.number;
    case T_STRING:
      return compare_string_values(a, b) < 0;
    case T_REAL:
      return a->u.real < b->u.real;
    case T_NUMBER | T_REAL:
      if (a->type == T_NUMBER) return static_cast<double>(a->u.number) < b->u.real;
      return a->u.real < static_cast<double>(b->u.number);
    default:
      break;
  }
  if (is_destructed_object(a) || is_destructed_object(b)) {
    // The local gives up its reference to the dead object and reads as 0.
    if (is_destructed_object(a)) assign_svalue(a, &const0u);
    if (is_destructed_object(b)) assign_svalue(b, &const0u);
    return loop_cond_local_slow(a, b);
  }
  if (a->type == T_STRING) error("2nd argument to < is not string when the 1st is.\n");
  if (a->type & (T_NUMBER | T_REAL)) error("2nd argument to < is not numeric when the 1st is.\n");
  error("Bad 1st argument to <.\n");
}

bool loop_cond_number_slow(const svalue_t *a, LPC_INT limit) {
  if (a->type == T_NUMBER) return a->u.number < limit;
  if (a->type == T_REAL) return a->u.real < static_cast<double>(limit);
  error("Right side of < is a number, left side is not.\n");
}

void loop_incr_slow(svalue_t *a) {
  if (a->type == T_NUMBER) {
    a->u.number = static_cast<LPC_INT>(static_cast<uint64_t>(a->u.number) + 1);
    return;
  }
  if (a->type == T_REAL) {
    a->u.real += 1.0;
    return;
  }
  error("++ of non-numeric argument\n");
}

bool while_dec_slow(svalue_t *a) {
  if (a->type == T_NUMBER) {
    LPC_INT old = a->u.number;
    a->u.number = static_cast<LPC_INT>(static_cast<uint64_t>(old) - 1);
    return old != 0;
  }
  if (a->type == T_REAL) {
    double old = a->u.real;
    a->u.real -= 1.0;
    // Truncation toward zero: 0.5 ends the loop like 0 does.
    return old >= 1.0 || old <= -1.0;
  }
  error("-- of non-numeric argument\n");
}

void push_time_expression_start() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  push_number(static_cast<int32_t>(tv.tv_sec));
  push_number(tv.tv_usec);
}

void end_time_expression() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // 32-bit signed arithmetic, done unsigned so that the wrap is defined.
  uint32_t secs = static_cast<uint32_t>(static_cast<int32_t>(tv.tv_sec)) -
                  static_cast<uint32_t>(sp[-1].u.number);
  uint32_t usecs = static_cast<uint32_t>(tv.tv_usec) - static_cast<uint32_t>(sp->u.number);
  int32_t elapsed = static_cast<int32_t>(secs * 1000000u + usecs);
  sp--;
  sp->u.number = elapsed;
  sp->subtype = 0;
}

bool logical_assign_decided(int instruction) {
  if (sp->type != T_LVALUE) {
    error(instruction == F_LOR_EQ    ? "Invalid Program: non-lvalue argument to ||=."
          : instruction == F_LAND_EQ ? "Invalid Program: non-lvalue argument to &&=."
                                     : "Invalid Program: non-lvalue argument to ?\?=");
  }
  svalue_t *target = sp->u.lvalue;
  svalue_t byte_value;
  if (target->type == T_LVALUE_BYTE) {
    byte_value.type = T_NUMBER;
    byte_value.subtype = 0;
    byte_value.u.number = *target->u.lvalue_byte;
    target = &byte_value;
  }
  bool decided;
  switch (instruction) {
    case F_LOR_EQ:
      decided = !is_zero_value(target);
      break;
    case F_LAND_EQ:
      decided = is_zero_value(target);
      break;
    default:
      decided = !is_undefined(target);
      break;
  }
  if (decided) assign_svalue_no_free(sp, target);
  return decided;
}

// ---------------------------------------------------------------------------
// Foreach.

namespace {

constexpr int kForeachKeyGlobal = 0x01;
constexpr int kForeachVarGlobal = 0x02;
constexpr int kForeachVarRef = 0x04;
constexpr int kForeachMapping = 0x08;

inline uint8_t load_u8() { return static_cast<uint8_t>(*pc++); }
inline uint16_t load_u16() {
  uint16_t v;
  memcpy(&v, pc, 2);
  pc += 2;
  return v;
}

inline void push_lvalue_to(svalue_t *target) {
  sp++;
  sp->type = T_LVALUE;
  sp->subtype = 0;
  sp->u.lvalue = target;
}

svalue_t *global_slot(int index) { return &current_object->variables[variable_index_offset + index]; }

// A reference loop variable.  Its `sv` holds the collection for as long as
// the reference lives, so that the element it designates cannot go away
// under it when an error unwinds the loop's stack state; string and buffer
// loops also read their elements through `sv`, which is what a write
// through the reference changes.
void push_foreach_ref(int local, const svalue_t *collection) {
  svalue_t *slot = fp + local;
  if (slot->type == T_REF) {
    int_free_svalue(slot);
    *slot = const0;
  } else if (slot->type != T_NUMBER) {
    error("Invalid Program: Somehow a reference in foreach acquired a value before coming into "
          "scope.");
  }
  auto *r = new ref_t{};
  r->ref = 2;  // the stack's and the local's
  r->csp = csp;
  r->lvalue = nullptr;
  assign_svalue_no_free(&r->sv, collection);
  if (collection->type == T_MAPPING) collection->u.map->count |= MAP_LOCKED;
  if (collection->type & (T_STRING | T_BUFFER)) r->codepoint_owner = &r->sv;
  r->prev = nullptr;
  r->next = global_ref_list;
  if (global_ref_list) global_ref_list->prev = r;
  global_ref_list = r;
  sp++;
  sp->type = T_REF;
  sp->subtype = 0;
  sp->u.ref = r;
  *slot = *sp;
}

// The cluster of str starting at byte offset off: its code point (-1 when it
// is several; 0 for a NUL byte, which is text), -2 at the end of the text;
// *end is the offset after it.
int next_cluster(const svalue_t *str, LPC_INT off, LPC_INT *end) {
  const auto *s = reinterpret_cast<const unsigned char *>(str->u.string);
  LPC_INT len = static_cast<LPC_INT>(svalue_strlen(str));
  if (off >= len) return -2;
  // Two ASCII characters other than CR LF never join into one cluster.
  unsigned char c = s[off];
  if (c < 0x80 && (off + 1 == len || (s[off + 1] < 0x80 && !(c == '\r' && s[off + 1] == '\n')))) {
    *end = off + 1;
    return c;
  }
  EGCIterator it(str->u.string, static_cast<int>(len));
  int stop = it.ok() ? it.following(static_cast<int>(off)) : EGCIterator::DONE;
  *end = stop == EGCIterator::DONE ? len : stop;
  int32_t i = static_cast<int32_t>(off);
  UChar32 cp;
  U8_NEXT(s, i, static_cast<int32_t>(*end), cp);
  return (cp < 0 || i != *end) ? -1 : cp;
}

// Stores the number n into the loop variable (never a reference).
void assign_number_to(svalue_t *var, LPC_INT n) {
  svalue_t v = const0;
  v.u.number = n;
  assign_svalue(var->u.lvalue, &v);
}

}  // namespace

void f_foreach() {
  int flags = load_u8();
  svalue_t *collection = sp;
  check_stack(5);
  if (flags & kForeachMapping) {
    if (collection->type != T_MAPPING) bad_argument(collection, T_MAPPING, 2, F_FOREACH);
    push_refed_array(mapping_indices(collection->u.map));
    push_number(0);
    push_lvalue_to((flags & kForeachKeyGlobal) ? global_slot(load_u16()) : fp + load_u8());
  } else if (collection->type == T_STRING) {
    if (!u8_validate(collection->u.string, svalue_strlen(collection)))
      error("f_foreach: Invalid utf-8 string.");
    push_number(0);
  } else if (collection->type == T_BUFFER) {
    push_number(0);
  } else {
    if (collection->type != T_ARRAY) bad_argument(collection, T_ARRAY, 2, F_FOREACH);
    push_number(0);
  }
  if (flags & kForeachVarGlobal) {
    push_lvalue_to(global_slot(load_u16()));
  } else if (flags & kForeachVarRef) {
    push_foreach_ref(load_u8(), collection);
  } else {
    push_lvalue_to(fp + load_u8());
  }
}

bool next_foreach() {
  svalue_t *var = sp;
  ref_t *r = var->type == T_REF ? var->u.ref : nullptr;
  if (sp[-1].type == T_LVALUE) {
    svalue_t *cursor = sp - 2;
    array_t *keys = sp[-3].u.arr;
    if (cursor->u.number >= keys->size) return false;
    svalue_t *key = &keys->item[cursor->u.number++];
    // Looked up now: an entry removed by the loop body reads as undefined.
    svalue_t *value = find_in_mapping(sp[-4].u.map, key);
    assign_svalue(sp[-1].u.lvalue, key);
    if (r) {
      r->lvalue = value == &const0u ? nullptr : value;
    } else {
      assign_svalue(var->u.lvalue, value);
    }
    return true;
  }
  svalue_t *cursor = sp - 1;
  svalue_t *collection = sp - 2;
  LPC_INT i = cursor->u.number;
  switch (collection->type) {
    case T_ARRAY: {
      array_t *arr = collection->u.arr;
      if (i >= arr->size) return false;
      if (r) {
        r->lvalue = &arr->item[i];
      } else {
        assign_svalue(var->u.lvalue, &arr->item[i]);
      }
      break;
    }
    case T_STRING: {
      if (!r) {
        // A plain variable: the cursor is the byte offset of the next cluster.
        LPC_INT end;
        int c = next_cluster(collection, i, &end);
        if (c == -2) return false;
        assign_number_to(var, c);
        cursor->u.number = end;
        return true;
      }
      // A reference may change the text under the loop: the cursor counts
      // clusters, looked up again in the current text on each step.
      const svalue_t *str = &r->sv;
      int len = static_cast<int>(svalue_strlen(str));
      if (u8_egc_inner_codepoint(str->u.string, len, static_cast<int>(i)) == -2) return false;
      r->lvalue = &global_lvalue_codepoint_sv;
      r->codepoint_index = static_cast<int32_t>(i);
      break;
    }
    default: {  // T_BUFFER
      buffer_t *buf = (r ? &r->sv : collection)->u.buf;
      if (i >= buf->size) return false;
      if (r) {
        r->lvalue = &global_lvalue_byte;
        r->codepoint_index = static_cast<int32_t>(i);
      } else {
        assign_number_to(var, buf->item[i]);
      }
      break;
    }
  }
  cursor->u.number = i + 1;
  return true;
}

void exit_foreach() {
  // A return from inside a catch within an argument list leaves other values
  // above the loop's state: refuse them rather than misread them.
  bool mapping_loop = sp[-1].type == T_LVALUE;
  bool layout = (sp->type == T_LVALUE || sp->type == T_REF) &&
                (mapping_loop ? sp[-2].type == T_NUMBER && sp[-3].type == T_ARRAY &&
                                    sp[-4].type == T_MAPPING
                              : sp[-1].type == T_NUMBER &&
                                    (sp[-2].type & (T_ARRAY | T_STRING | T_BUFFER)));
  if (!layout) error("Invalid Program: foreach state is not on top of the stack.\n");
  svalue_t *collection = mapping_loop ? sp - 4 : sp - 2;
  if (sp->type == T_REF) {
    ref_t *r = sp->u.ref;
    if (global_lvalue_codepoint.owner == &r->sv) clear_lvalue_codepoint();
    // Dead from here on: unlinked, the collection released.  The local
    // keeps its count; the record goes when the last count does.
    kill_ref(r);
    int_free_svalue(sp);
  }
  if (collection->type == T_STRING && global_lvalue_codepoint.owner == collection)
    clear_lvalue_codepoint();
  if (mapping_loop) int_free_svalue(sp - 3);
  int_free_svalue(collection);
  sp = collection - 1;
}
