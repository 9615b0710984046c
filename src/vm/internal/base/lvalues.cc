/*
 * Turns an indexed container, a string character or a slice on the interpreter stack into a single
 * lvalue, then performs stores through it and makes references to it. Array elements and mapping
 * values are pointed at directly; bytes, characters and slices go through global markers whose
 * details sit in a global record, so a later push of the same kind redirects them. Pushing an
 * element lvalue also records its container in the lv_owner variables, which f_make_ref reads, so
 * a reference has to be made before another element lvalue is pushed. The store functions act on
 * whatever was aimed at last.
 */
#include "vm/internal/base/lvalues.h"

#include <cstring>

#include "base/internal/EGCIterator.h"
#include "base/internal/checked_int.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/strutils.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/simulate.h"

svalue_t global_lvalue_byte = {T_LVALUE_BYTE, 1, {}};
lvalue_codepoint_t global_lvalue_codepoint = {0, nullptr, nullptr};
svalue_t global_lvalue_codepoint_sv = {T_LVALUE_CODEPOINT, 0, {}};
lvalue_range_t global_lvalue_range = {0, 0, 0, nullptr};
svalue_t global_lvalue_range_sv = {T_LVALUE_RANGE, 0, {}};

// Selects which pointer below applies: lv_owner_str for T_STRING, lv_owner for the other
// containers. Neither holds a count of its own; f_make_ref takes one when the container has to
// last.
int lv_owner_type;
refed_t *lv_owner;
const char *lv_owner_str;

// A container indexed as an expression result rather than through a
// variable, when the stack held its last reference: that reference parks
// here, so the element the lvalue points at outlives the stack slot until
// the next such lvalue.
static svalue_t parked_container = {T_NUMBER, 0, {}};

// With other holders left, the count just drops. At a count of one the reference itself moves into
// parked_container, so either way the caller may overwrite the slot of v without releasing it.
void release_lvalue_container(svalue_t *v) {
  if (v->u.refed->ref > 1) {
    v->u.refed->ref--;
    return;
  }
  // The new container is parked before the old one is freed, so parked_container does not hold a
  // released value while the free runs.
  svalue_t old = parked_container;
  parked_container = *v;
  int_free_svalue(&old);
}
static void park(svalue_t *v) { release_lvalue_container(v); }

// Overwrites the slot without releasing its old content; callers have to release or park that
// first.
static inline void make_lvalue(svalue_t *slot, svalue_t *target) {
  slot->type = T_LVALUE;
  slot->subtype = 0;
  slot->u.lvalue = target;
}

// The index lies below the container, and its slot receives the result. Errors are raised before
// sp moves, so both operands are still on the stack when one is thrown.
void push_indexed_lvalue(int reverse) {
  bool plain = sp->type != T_LVALUE;
  svalue_t *lv = plain ? sp : sp->u.lvalue;
  svalue_t *index = sp - 1;

  if (lv->type == T_MAPPING && !reverse) {
    mapping_t *m = lv->u.map;
    // A missing key is inserted here with the value const0u, so merely taking the lvalue adds an
    // entry and can hit the mapping size limit. A new node takes its own hold on the key, which is
    // why the index can be freed next.
    svalue_t *slot = find_for_insert(m, index, 0);
    int_free_svalue(index);
    lv_owner_type = T_MAPPING;
    lv_owner = reinterpret_cast<refed_t *>(m);
    if (plain) park(lv);
    sp--;
    make_lvalue(sp, slot);
    return;
  }
  if (lv->type & (T_ARRAY | T_BUFFER | T_STRING)) {
    if (index->type != T_NUMBER) error("Illegal type of index\n");
  }
  // Read whatever type the index has; the cases below that use i have already insisted on
  // T_NUMBER.
  LPC_INT i = index->u.number;
  switch (lv->type) {
    case T_ARRAY: {
      array_t *arr = lv->u.arr;
      LPC_INT n = arr->size;
      if (reverse) i = from_end(n, i);
      if (i < 0 || i >= n)
        error(plain ? "Array index out of bounds.\n" : "Array index out of bounds\n");
      lv_owner_type = T_ARRAY;
      lv_owner = reinterpret_cast<refed_t *>(arr);
      if (plain) park(lv);
      sp--;
      make_lvalue(sp, &arr->item[i]);
      return;
    }
    case T_BUFFER: {
      buffer_t *b = lv->u.buf;
      LPC_INT n = b->size;
      if (reverse) i = from_end(n, i);
      if (i < 0 || i >= n) error("Buffer index out of bounds.\n");
      lv_owner_type = T_BUFFER;
      lv_owner = reinterpret_cast<refed_t *>(b);
      // A byte is not an svalue_t, so the stack slot cannot point at it; the marker carries its
      // address instead.
      global_lvalue_byte.u.lvalue_byte = &b->item[i];
      if (plain) park(lv);
      sp--;
      make_lvalue(sp, &global_lvalue_byte);
      return;
    }
    case T_STRING: {
      // A character store builds a new string and puts it in the owner's slot; a string that is
      // itself the stack value has no such slot.
      if (plain) error("Illegal to make char lvalue from assigned string\n");
      // Reversed indexes are passed on negated: 1 becomes -1, the last cluster. A reversed 0 has
      // to be refused, because -0 would mean the first cluster.
      if (reverse ? i < 1 : i < 0) error("Index out of bounds in string index lvalue.\n");
      if (i > INT32_MAX) error("Index out of bounds in string index lvalue.\n");
      // Unlinking comes before aiming, since the iterator and lv_owner_str keep pointers into the
      // text and need the string the slot ends up with.
      unlink_string_svalue(lv);
      aim_lvalue_codepoint(lv, static_cast<int>(reverse ? -i : i));
      lv_owner_type = T_STRING;
      lv_owner_str = lv->u.string;
      sp--;
      make_lvalue(sp, &global_lvalue_codepoint_sv);
      return;
    }
    case T_NUMBER:
      if (lv->u.number == 0) error("Value being indexed is zero.\n");
      [[fallthrough]];
    default:
      error("Cannot index value of type '%s'.\n", type_name(lv->type));
  }
}

// Accepts a cluster made of one code point only; -2 reports an index outside the string, other
// negative results a cluster of several. Both are refused before the global record changes.
void aim_lvalue_codepoint(svalue_t *owner, int index) {
  const char *s = owner->u.string;
  int len = static_cast<int>(svalue_strlen(owner));
  int c = u8_egc_inner_codepoint(s, len, index);
  if (c == -2) error("Index out of bounds in string index lvalue.\n");
  if (c < 0) error("Indexed character is multi-codepoint.\n");
  // Built before the old iterator is deleted, so that a throwing constructor leaves the record
  // owning the old one.
  auto *iter = new EGCSmartIterator(s, len);
  delete global_lvalue_codepoint.iter;
  global_lvalue_codepoint.iter = iter;
  global_lvalue_codepoint.index = index;
  global_lvalue_codepoint.owner = owner;
}

// The parked container is replaced by const0 before it is freed, so calling this twice releases
// nothing twice.
void clear_lvalue_codepoint() {
  delete global_lvalue_codepoint.iter;
  global_lvalue_codepoint = {0, nullptr, nullptr};
  svalue_t old = parked_container;
  parked_container = const0;
  int_free_svalue(&old);
}

static int utf8_length(int c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Index and new value are checked first; then the new text is built beside the old one and swapped
// into the owner's slot. compute can refuse by returning a negative number, which fails the range
// test.
int assign_lvalue_codepoint(int (*compute)(int old, void *arg), void *arg) {
  lvalue_codepoint_t &lc = global_lvalue_codepoint;
  svalue_t *owner = lc.owner;
  const char *s = owner->u.string;
  int len = static_cast<int>(svalue_strlen(owner));
  int old = u8_egc_inner_codepoint(s, len, lc.index);
  if (old == -2) error("Index out of bounds in string index lvalue.\n");
  if (old < 0) error("Invalid string index, multi-codepoint character.\n");
  int c = compute(old, arg);
  if (c == 0) error("Strings cannot contain 0 byte.\n");
  if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    error("Strings cannot contain invalid utf8 codepoint.\n");
  // The iterator must run over the owner's current text.
  if (!lc.iter || lc.iter->src() != s || lc.iter->len() != len) {
    // The null in between matters: if the constructor throws, the record must not keep a deleted
    // pointer that would be deleted again later.
    delete lc.iter;
    lc.iter = nullptr;
    lc.iter = new EGCSmartIterator(s, len);
  }
  // Replacing the 1-byte 'e' of "hey" by code point 0xE9, which takes 2 bytes, gives 3 - 1 + 2 =
  // 4.
  int new_len = len - utf8_length(old) + utf8_length(c);
  char *made = new_string(static_cast<uint32_t>(new_len));
  // Reads the old text through the iterator, so it has to finish before free_string_svalue
  // releases that text.
  u8_copy_and_replace_codepoint_at(*lc.iter, made, lc.index, c);
  made[new_len] = '\0';
  free_string_svalue(owner);
  put_malloced_string(owner, made);
  // The old iterator ran over the released string. One over the new text lets another store
  // through the same lvalue continue without rebuilding it.
  delete lc.iter;
  lc.iter = nullptr;
  lc.iter = new EGCSmartIterator(made, new_len);
  lv_owner_str = made;
  return c;
}

static int store_codepoint(int, void *arg) {
  LPC_INT v = *static_cast<LPC_INT *>(arg);
  // Without this test the cast could wrap: 4294967361 would become 65 and store 'A'. The -1 makes
  // the caller raise its invalid code point error.
  if (v < INT32_MIN || v > INT32_MAX) return -1;
  return static_cast<int>(v);
}
void assign_lvalue_codepoint_value(LPC_INT c) { assign_lvalue_codepoint(store_codepoint, &c); }

static int add_codepoint(int old, void *arg) {
  LPC_INT v = old + *static_cast<LPC_INT *>(arg);
  if (v < INT32_MIN || v > INT32_MAX) return -1;
  return static_cast<int>(v);
}
int add_lvalue_codepoint(LPC_INT delta) {
  // Keeps the sum in add_codepoint from overflowing. For 'a' it becomes 97 - 2147483648, still
  // negative, so the store is refused.
  if (delta < INT32_MIN || delta > INT32_MAX) delta = INT32_MIN;  // out of range either way
  return assign_lvalue_codepoint(add_codepoint, &delta);
}

// ---------------------------------------------------------------------------
// Ranges

void push_lvalue_range(int flags) {
  // A slice needs a slot that owns the container, because a store of another length puts a new
  // container there.
  if (sp->type != T_LVALUE) error("Range lvalue on illegal type\n");
  svalue_t *owner = sp->u.lvalue;
  svalue_t *first = sp - 2, *second = sp - 1;
  LPC_INT size;
  switch (owner->type) {
    case T_ARRAY:
      size = owner->u.arr->size;
      break;
    case T_BUFFER:
      size = owner->u.buf->size;
      break;
    case T_STRING:
      if (!u8_validate(owner->u.string, svalue_strlen(owner)))
        error("Invalid UTF-8 String: push_lvalue_range");
      // Done before size and offsets are taken, so that they describe the string the slot keeps.
      unlink_string_svalue(owner);
      size = static_cast<LPC_INT>(svalue_strlen(owner));
      break;
    default:
      error("Range lvalue on illegal type\n");
  }
  if (second->type != T_NUMBER) error("Illegal 2nd index type to range lvalue\n");
  if (first->type != T_NUMBER) error("Illegal 1st index type to range lvalue\n");
  LPC_INT a = first->u.number, b = second->u.number;
  lvalue_range_t &r = global_lvalue_range;
  if (owner->type == T_STRING) {
    const char *s = owner->u.string;
    // Cluster indexes become byte offsets: for "a€b" with indexes 1 and 1, ind1 is 1 and ind2 is
    // 4, a slice of three bytes.
    EGCSmartIterator iter(s, static_cast<int>(size));
    LPC_INT count = iter.count();
    // The second index names a cluster; ind2 is the offset just after it.
    LPC_INT last = (flags & 0x1) ? (b == 0 ? -1 : from_end(count, b)) : b;
    int ind2 = -1;
    if (last >= 0 && last < count)
      ind2 = iter.index_to_offset(static_cast<int>(last + 1));
    if (ind2 < 0) error("push_lvalue_range: invalid ind2");
    // A from-end index of 0 is mapped to -1 and so refused, here as for the second index. A first
    // index equal to count passes and lies at the end of the string.
    LPC_INT firsti = (flags & 0x10) ? (a == 0 ? -1 : from_end(count, a)) : a;
    int ind1 = -1;
    if (firsti >= 0 && firsti <= count) ind1 = iter.index_to_offset(static_cast<int>(firsti));
    if (ind1 < 0) error("push_lvalue_range: invalid ind1");
    r.ind1 = ind1;
    r.ind2 = ind2 < ind1 ? ind1 : ind2;
  } else {
    LPC_INT last = (flags & 0x1) ? from_end(size, b) : b;
    if (last < -1 || last >= size)
      error("The 2nd index to range lvalue must be >= -1 and < sizeof(indexed value)\n");
    LPC_INT firsti = (flags & 0x10) ? from_end(size, a) : a;
    if (firsti < 0 || firsti > size)
      error("The 1st index to range lvalue must be >= 0 and <= sizeof(indexed value)\n");
    // With 5 elements, indexes 1 and 2 give ind1 = 1 and ind2 = 3. Indexes 4 and 1 give an end of
    // 2, which is raised to 4. A second index of -1 gives an end of 0.
    r.ind1 = firsti;
    // A first index past the second makes an empty slice at the first.
    r.ind2 = last + 1 < firsti ? firsti : last + 1;
  }
  r.size = size;
  r.owner = owner;
  // Both index slots were checked to be numbers, so they are dropped without a release.
  sp -= 2;
  make_lvalue(sp, &global_lvalue_range_sv);
}

buffer_t *svalue_to_buffer_bytes(const svalue_t *value) {
  if (value->type == T_STRING) {
    size_t n = svalue_strlen(value);
    if (n > static_cast<size_t>(INT32_MAX)) error("Illegal buffer size.\n");
    buffer_t *b = allocate_buffer(static_cast<int32_t>(n));
    memcpy(b->item, value->u.string, n);
    return b;
  }
  if (value->type == T_ARRAY) {
    array_t *arr = value->u.arr;
    if (arr->size == 0) return allocate_buffer(0);
    // The whole array is checked before a buffer exists, so a refused element leaves nothing to
    // free.
    for (int32_t i = 0; i < arr->size; i++) {
      const svalue_t *e = &arr->item[i];
      if (e->type != T_NUMBER || e->u.number < 0 || e->u.number > 255)
        error("Illegal array item in buffer conversion: must be ints 0..255.\n");
    }
    if (arr->size > CONFIG_INT(CFG_MAX_BUFFER_SIZE))
      error("Illegal buffer size.\n");
    buffer_t *b = allocate_buffer(static_cast<int32_t>(arr->size));
    for (int32_t i = 0; i < arr->size; i++) b->item[i] = static_cast<unsigned char>(arr->item[i].u.number);
    return b;
  }
  error("Cannot convert value to buffer: expected string or array of ints 0..255.\n");
}

// Replaces the slice by `from`; `consume`: the caller's reference to from
// passes here (its slot is released or emptied).
static void store_range(svalue_t *from, bool consume) {
  lvalue_range_t &r = global_lvalue_range;
  svalue_t *owner = r.owner;
  // head elements stay in front, cut are replaced, tail stay behind. A slice 1..3 of 5 elements
  // replaced by 4 new ones has head 1, cut 2 and tail 2, and the result holds 7.
  size_t head = r.ind1, cut = r.ind2 - r.ind1;
  switch (owner->type) {
    case T_ARRAY: {
      if (from->type != T_ARRAY) error("Illegal rhs to array range lvalue\n");
      array_t *dst = owner->u.arr, *src = from->u.arr;
      size_t n = src->size, tail = dst->size - r.ind2;
      // An equal length is written into the existing array, so its other holders see the change.
      // Another length gives the owner a new array and leaves them the old one.
      if (n == cut) {
        // Copy first: the source may share elements with the target.
        for (size_t i = 0; i < n; i++) {
          svalue_t v;
          assign_svalue_no_free(&v, &src->item[i]);
          int_free_svalue(&dst->item[head + i]);
          dst->item[head + i] = v;
        }
      } else {
        array_t *made = allocate_empty_array(static_cast<int>(head + n + tail));
        array_hold_t held(made);  // a refused copy frees those made
        for (size_t i = 0; i < head; i++) assign_svalue_no_free(&made->item[i], &dst->item[i]);
        for (size_t i = 0; i < n; i++) assign_svalue_no_free(&made->item[head + i], &src->item[i]);
        for (size_t i = 0; i < tail; i++)
          assign_svalue_no_free(&made->item[head + n + i], &dst->item[r.ind2 + i]);
        free_array(dst);
        owner->u.arr = held.hand_over();
      }
      break;
    }
    case T_BUFFER: {
      buffer_t *bytes;
      if (from->type == T_BUFFER) {
        bytes = from->u.buf;
        // The extra count lets both branches end in the same free_buffer, and keeps the source
        // alive if it is the owner's own buffer.
        add_counted_ref(bytes);
      } else {
        bytes = svalue_to_buffer_bytes(from);
      }
      buffer_t *dst = owner->u.buf;
      size_t n = bytes->size, tail = dst->size - r.ind2;
      if (n == cut) {
        // A buffer assigned over its own full range is both source and target, which memcpy does
        // not allow.
        memmove(dst->item + head, bytes->item, n);
      } else {
        buffer_t *made;
        try {
          made = allocate_buffer(static_cast<int32_t>(head + n + tail));
        } catch (...) {
          free_buffer(bytes);
          throw;
        }
        memcpy(made->item, dst->item, head);
        memcpy(made->item + head, bytes->item, n);
        memcpy(made->item + head + n, dst->item + r.ind2, tail);
        free_buffer(dst);
        owner->u.buf = made;
      }
      free_buffer(bytes);
      break;
    }
    case T_STRING: {
      if (from->type != T_STRING) error("Illegal rhs to string range lvalue.\n");
      const char *s = owner->u.string;
      size_t len = svalue_strlen(owner), n = svalue_strlen(from), tail = len - r.ind2;
      // Writing in place needs a string with this one holder; any other holder would see its text
      // change.
      if (n == cut && owner->subtype == STRING_MALLOC && COUNTED_REF(s) == 1) {
        memmove(const_cast<char *>(s) + head, from->u.string, n);
      } else {
        if (head + n + tail > static_cast<size_t>(CONFIG_INT(CFG_MAX_STRING_LENGTH)))
          error("Maximum string length exceeded in concatenation.\n");
        char *made = new_string(static_cast<uint32_t>(head + n + tail));
        memcpy(made, s, head);
        memcpy(made + head, from->u.string, n);
        memcpy(made + head + n, s + r.ind2, tail);
        made[head + n + tail] = '\0';
        free_string_svalue(owner);
        put_malloced_string(owner, made);
      }
      break;
    }
    default:
      error("Range lvalue on illegal type\n");
  }
  if (consume) {
    // The slot is left as const0, so a later release of it finds no container or string.
    int_free_svalue(from);
    *from = const0;
  }
}

void assign_lvalue_range(svalue_t *from) { store_range(from, false); }
void copy_lvalue_range(svalue_t *from) { store_range(from, true); }

// ---------------------------------------------------------------------------
// References

void f_make_ref(int op) {
  svalue_t *target = sp->u.lvalue;
  // These three opcodes yield lvalues not made by indexing, so the lv_owner variables may still
  // describe an earlier one and are ignored.
  bool element = op != F_LOCAL_LVALUE && op != F_REF_LVALUE && op != F_GLOBAL_LVALUE;
  // A reference to an element holds its container; that count is taken
  // first, so that a refused one leaves nothing behind.
  refed_t *container = element && lv_owner_type != T_STRING ? lv_owner : nullptr;
  if (container) add_counted_ref(container);
  auto *r = new ref_t{};
  r->ref = 1;
  r->csp = csp;
  r->lvalue = target;
  r->sv = const0;
  // The global record is aimed anew by the next character lvalue, so the reference keeps its own
  // owner and index, from which f_ref_lvalue aims again.
  if (target == &global_lvalue_codepoint_sv) {
    r->codepoint_owner = global_lvalue_codepoint.owner;
    r->codepoint_index = global_lvalue_codepoint.index;
  }
  if (element) {
    if (lv_owner_type == T_STRING) {
      // The owner slot holds a private counted string (made so by the
      // character lvalue).
      r->sv.type = T_STRING;
      r->sv.subtype = STRING_MALLOC;
      r->sv.u.string = ref_counted_string(lv_owner_str);
    } else if (container) {
      r->sv.type = static_cast<uint16_t>(lv_owner_type);
      r->sv.subtype = 0;
      r->sv.u.refed = container;
      // Makes retire_node park removed nodes instead of recycling them, so the value stays in
      // place even if its key is deleted.
      if (lv_owner_type == T_MAPPING) r->sv.u.map->count |= MAP_LOCKED;
    }
  }
  r->prev = nullptr;
  // New references go to the head, the order f_kill_refs depends on to end the latest ones first.
  r->next = global_ref_list;
  if (global_ref_list) global_ref_list->prev = r;
  global_ref_list = r;
  sp->type = T_REF;
  sp->subtype = 0;
  sp->u.ref = r;
}

void f_kill_refs(int n) {
  while (n-- > 0 && global_ref_list) kill_ref(global_ref_list);
}

static ref_t *local_ref(int i, const char *not_ref) {
  if (i >= csp->num_local_variables) error("Invalid Program: local %d out of range.\n", i);
  svalue_t *v = fp + i;
  if (v->type != T_REF) error(not_ref);
  // A null lvalue marks a reference that no longer designates anything.
  if (!v->u.ref->lvalue) error("Reference is invalid.\n");
  return v->u.ref;
}

// A foreach reference over a buffer designates a byte of the buffer it holds.
static void aim_foreach_byte(ref_t *r) {
  // f_make_ref leaves codepoint_owner null for a byte, so this test picks out the foreach
  // references. The marker may have been aimed elsewhere since, hence the address is worked out
  // again on each use.
  if (r->lvalue == &global_lvalue_byte && r->codepoint_owner == &r->sv && r->sv.type == T_BUFFER)
    global_lvalue_byte.u.lvalue_byte = &r->sv.u.buf->item[r->codepoint_index];
}

void f_ref(int i) {
  ref_t *r = local_ref(i, "Reference is invalid.\n");
  svalue_t *target = r->lvalue;
  check_stack(1);
  aim_foreach_byte(r);
  if (target == &global_lvalue_byte) {
    push_number(*global_lvalue_byte.u.lvalue_byte);
  } else if (target == &global_lvalue_codepoint_sv) {
    svalue_t *owner = r->codepoint_owner;
    push_number(u8_egc_index_as_single_codepoint(
        owner->u.string, static_cast<int>(svalue_strlen(owner)), r->codepoint_index));
  } else {
    // The destructed object is replaced in the variable itself, so later reads find zero too, not
    // just the copy pushed now.
    if (target->type == T_OBJECT && (target->u.ob->flags & O_DESTRUCTED))
      assign_svalue(target, &const0u);
    push_svalue(target);
  }
}

void f_ref_lvalue(int i) {
  ref_t *r = local_ref(i, "Non-reference value passed as reference argument.\n");
  // Raises an error if the string has changed so that the index no longer names a single code
  // point; sp has not moved yet.
  if (r->lvalue == &global_lvalue_codepoint_sv) aim_lvalue_codepoint(r->codepoint_owner, r->codepoint_index);
  aim_foreach_byte(r);
  check_stack(1);
  sp++;
  make_lvalue(sp, r->lvalue);
}
