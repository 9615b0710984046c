// The identifier table.  Each bucket is a circular chain: its permanent
// entries from head to tail, then the per-compile entries.  A found entry
// moves to the front only by changing the bucket's entry point, so the
// permanent part is restored after a compile by pointer assignments alone.
#include "compiler/internal/identifiers.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "vm/internal/base/instrs.h"

// Maps names to entries by hash, keeping two lifetimes in one table: permanent entries for
// reserved words and efuns, and per-compile ones released in bulk. init_identifier_table must run
// before any lookup, because the bucket arrays are null until then. During a compile,
// find_or_add_ident adds entries and records on the dirty list those permanent ones that may gain
// a meaning. free_unused_identifiers then takes these meanings back, restores the permanent rings
// and frees the per-compile storage, which leaves pointers to per-compile entries dangling.
int arrow_efun = -1, evaluate_efun = -1, this_efun = -1, to_int_efun = -1, to_float_efun = -1,
    to_buffer_efun = -1, new_efun = -1;

namespace {

struct resword_t {
  const char *word;
  uint16_t token;
  uint16_t sem_value;
};

// Parser tokens of the reserved words (the grammar declares the same codes).
enum : uint16_t {
  T_BASIC_TYPE = 264, T_TYPE_MODIFIER = 265, T_EFUN = 268, T_IF = 277, T_ELSE = 278,
  T_SWITCH = 279, T_CASE = 280, T_DEFAULT = 281, T_WHILE = 284, T_DO = 285, T_FOR = 286,
  T_FOREACH = 287, T_IN = 288, T_BREAK = 289, T_CONTINUE = 290, T_RETURN = 291,
  T_INHERIT = 293, T_SSCANF = 298, T_CATCH = 299, T_REF = 301, T_PARSE_COMMAND = 302,
  T_TIME_EXPRESSION = 303, T_CLASS = 304, T_NEW = 305,
};

const resword_t reswords[] = {
    {"asm", 0, 0},
    {"break", T_BREAK, 0},
    {"buffer", T_BASIC_TYPE, CT_BUFFER},
    {"case", T_CASE, 0},
    {"catch", T_CATCH, 0},
    {"class", T_CLASS, 0},
    {"continue", T_CONTINUE, 0},
    {"default", T_DEFAULT, 0},
    {"do", T_DO, 0},
    {"efun", T_EFUN, 0},
    {"else", T_ELSE, 0},
    {"float", T_BASIC_TYPE, CT_FLOAT},
    {"for", T_FOR, 0},
    {"foreach", T_FOREACH, 0},
    {"function", T_BASIC_TYPE, CT_FUNCTION},
    {"if", T_IF, 0},
    {"in", T_IN, 0},
    {"inherit", T_INHERIT, 0},
    {"int", T_BASIC_TYPE, CT_INT},
    {"mapping", T_BASIC_TYPE, CT_MAPPING},
    {"mixed", T_BASIC_TYPE, CT_MIXED},
    {"new", T_NEW, 0},
    {"nomask", T_TYPE_MODIFIER, 0x1000},
    {"nosave", T_TYPE_MODIFIER, 0x2000},
    {"object", T_BASIC_TYPE, CT_OBJECT},
    {"parse_command", T_PARSE_COMMAND, 0},
    {"private", T_TYPE_MODIFIER, 0x200},
    {"protected", T_TYPE_MODIFIER, 0x400},
    {"public", T_TYPE_MODIFIER, 0x800},
    {"ref", T_REF, 0},
    {"return", T_RETURN, 0},
    {"sscanf", T_SSCANF, 0},
    {"string", T_BASIC_TYPE, CT_STRING},
    {"struct", T_CLASS, 0},
    {"switch", T_SWITCH, 0},
    {"time_expression", T_TIME_EXPRESSION, 0},
    {"varargs", T_TYPE_MODIFIER, 0x20},
    {"void", T_BASIC_TYPE, CT_VOID},
    {"while", T_WHILE, 0},
};

// One allocation split in three: the first array holds the bucket's current entry point, the
// others the two ends of its permanent part.
ident_hash_elem_t **ident_hash_table;
ident_hash_elem_t **ident_hash_head;
ident_hash_elem_t **ident_hash_tail;
ident_hash_elem_t *ident_dirty_list;

constexpr int kEntriesPerBlock = 128;
constexpr int kNameBlock = 4096;

struct ident_hash_elem_list_s {
  ident_hash_elem_list_s *next;
  ident_hash_elem_t items[kEntriesPerBlock];
};
struct lname_linked_buf_s {
  lname_linked_buf_s *next;
  char block[kNameBlock];
};
struct lname_big_buf_s {
  lname_big_buf_s *next;
  char text[1];
};

ident_hash_elem_list_s *ihe_list;
int num_free;
lname_linked_buf_s *lnamebuf;
// Starts as if a block were full, so the first copied name allocates one.
int lb_index = kNameBlock;
lname_big_buf_s *lname_big_list;

// -1 marks a meaning as absent. The next link and the name are left alone, so callers may set them
// before or after.
void reset_entry(ident_hash_elem_t *e) {
  e->token = 0;
  e->sem_value = 0;
  e->next_dirty = nullptr;
  e->dn = {-1, -1, -1, -1, -1, -1};
}

bool is_reserved(const ident_hash_elem_t *e) { return e->token < 0; }

const char *copy_name(const char *name) {
  size_t n = std::strlen(name) + 1;
  // A name that does not fit a whole block with its terminator gets an allocation of its own: 4096
  // characters need 4097 bytes.
  if (n > (size_t)kNameBlock) {
    auto *big = static_cast<lname_big_buf_s *>(std::malloc(sizeof(lname_big_buf_s) + n));
    if (!big) throw std::bad_alloc();
    big->next = lname_big_list;
    lname_big_list = big;
    std::memcpy(big->text, name, n);
    return big->text;
  }
  // A name is not split: with lb_index 4090 and 8 bytes needed, 4098 exceeds 4096, so a new block
  // starts and 6 bytes stay unused.
  if (lb_index + n > (size_t)kNameBlock) {
    auto *b = static_cast<lname_linked_buf_s *>(std::malloc(sizeof(lname_linked_buf_s)));
    if (!b) throw std::bad_alloc();
    b->next = lnamebuf;
    lnamebuf = b;
    lb_index = 0;
  }
  char *dst = lnamebuf->block + lb_index;
  std::memcpy(dst, name, n);
  lb_index += (int)n;
  return dst;
}

ident_hash_elem_t *new_compile_entry() {
  if (num_free == 0) {
    auto *b = static_cast<ident_hash_elem_list_s *>(std::malloc(sizeof(ident_hash_elem_list_s)));
    if (!b) throw std::bad_alloc();
    b->next = ihe_list;
    ihe_list = b;
    num_free = kEntriesPerBlock;
  }
  // Slots go out from the top down, 127 first; a block does not move, so entry pointers hold until
  // free_unused_identifiers.
  return &ihe_list->items[--num_free];
}

// Links a permanent entry right after the bucket's head.
void link_permanent(unsigned h, ident_hash_elem_t *e) {
  if (!ident_hash_head[h]) {
    e->next = e;
    ident_hash_table[h] = ident_hash_head[h] = ident_hash_tail[h] = e;
    return;
  }
  ident_hash_elem_t *head = ident_hash_head[h];
  e->next = head->next;
  head->next = e;
  // The tail moves only when the head was also the tail, as the new entry otherwise lands between
  // them.
  if (ident_hash_tail[h] == head) ident_hash_tail[h] = e;
}

uint64_t murmur64a(const void *key, size_t len, uint64_t seed) {
  const uint64_t m = 0xc6a4a7935bd1e995ULL;
  const int r = 47;
  uint64_t h = seed ^ (len * m);
  const unsigned char *data = static_cast<const unsigned char *>(key);
  const unsigned char *end = data + (len / 8) * 8;
  while (data != end) {
    uint64_t k;
    std::memcpy(&k, data, 8);
    data += 8;
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }
  // The cases fall through to mix in the leftover bytes: a length of 11 takes one 8-byte round,
  // then enters at case 3; a multiple of 8 skips this.
  switch (len & 7) {
    case 7: h ^= uint64_t(data[6]) << 48; [[fallthrough]];
    case 6: h ^= uint64_t(data[5]) << 40; [[fallthrough]];
    case 5: h ^= uint64_t(data[4]) << 32; [[fallthrough]];
    case 4: h ^= uint64_t(data[3]) << 24; [[fallthrough]];
    case 3: h ^= uint64_t(data[2]) << 16; [[fallthrough]];
    case 2: h ^= uint64_t(data[1]) << 8; [[fallthrough]];
    case 1: h ^= uint64_t(data[0]); h *= m;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

// The entry named name in bucket h, moved to the front; null if none.
ident_hash_elem_t *find_in_bucket(unsigned h, const char *name) {
  ident_hash_elem_t *start = ident_hash_table[h];
  if (!start) return nullptr;
  if (std::strcmp(start->name, name) == 0) return start;
  for (ident_hash_elem_t *e = start->next; e != start; e = e->next) {
    if (std::strcmp(e->name, name) == 0) {
      ident_hash_table[h] = e;
      return e;
    }
  }
  return nullptr;
}

// A permanent entry may be looked up again before it gains a meaning; it
// must not be pushed twice (that would close the list into a cycle).
bool on_dirty_list(const ident_hash_elem_t *e) {
  // The list must be walked, because its last entry has a null next_dirty just like one that is
  // not on it.
  for (const ident_hash_elem_t *d = ident_dirty_list; d; d = d->next_dirty) {
    if (d == e) return true;
  }
  return false;
}

}  // namespace

unsigned ident_hash_bucket(const char *name) {
  // The mask gives an evenly usable bucket range as long as IDENT_HASH_SIZE is a power of two.
  return (unsigned)(murmur64a(name, std::strlen(name), 0xc70f6907) & (IDENT_HASH_SIZE - 1));
}

ident_hash_elem_t *ident_bucket_entry(unsigned bucket) { return ident_hash_table[bucket]; }

void init_identifier_table() {
  // A repeat call must do nothing, since the loop over predefs strips underscores in place.
  if (ident_hash_table) return;
  auto **block = static_cast<ident_hash_elem_t **>(
      std::calloc(3 * IDENT_HASH_SIZE, sizeof(ident_hash_elem_t *)));
  if (!block) throw std::bad_alloc();
  ident_hash_table = block;
  ident_hash_head = block + IDENT_HASH_SIZE;
  ident_hash_tail = block + 2 * IDENT_HASH_SIZE;

  // Reserved words get entries of their own (never freed).
  for (const resword_t &rw : reswords) {
    auto *e = static_cast<ident_hash_elem_t *>(std::calloc(1, sizeof(ident_hash_elem_t)));
    if (!e) throw std::bad_alloc();
    reset_entry(e);
    e->name = rw.word;
    e->token = (int16_t)(rw.token | IHE_RESWORD);
    e->sem_value = rw.sem_value;
    link_permanent(ident_hash_bucket(rw.word), e);
  }

  struct hidden_t {
    const char *name;
    int *index;
  };
  const hidden_t hidden[] = {{"call_other", &arrow_efun},   {"evaluate", &evaluate_efun},
                             {"this_object", &this_efun},   {"to_int", &to_int_efun},
                             {"to_float", &to_float_efun},  {"to_buffer", &to_buffer_efun},
                             {"new", &new_efun}};
  for (int i = 0; i < NUM_PREDEFS; i++) {
    keyword_t &row = predefs[i];
    if (!row.word) continue;
    // Such a row gets no table entry here; its underscore is removed in predefs itself and, for
    // the names listed above, the row number is kept: "_to_int" in row 12 sets to_int_efun to 12.
    if (row.word[0] == '_') {
      row.word++;
      for (const hidden_t &h : hidden) {
        if (std::strcmp(row.word, h.name) == 0) *h.index = i;
      }
      continue;
    }
    ident_hash_elem_t *e = find_or_add_perm_ident(row.word);
    e->token = (int16_t)(e->token | IHE_EFUN);
    // For ordinary names sem_value counts the meanings held; at zero lookup_ident treats the entry
    // as absent.
    e->sem_value++;
    e->dn.efun_num = (int16_t)i;
  }
}

ident_hash_elem_t *lookup_ident(const char *name) {
  unsigned h = ident_hash_bucket(name);
  ident_hash_elem_t *start = ident_hash_table[h];
  if (!start) return nullptr;
  if (std::strcmp(start->name, name) == 0) {
    // A reserved word counts even with sem_value 0, as "if" has; other names need a meaning.
    return (is_reserved(start) || start->sem_value) ? start : nullptr;
  }
  for (ident_hash_elem_t *e = start->next; e != start; e = e->next) {
    if (std::strcmp(e->name, name) == 0) {
      if (!is_reserved(e) && e->sem_value == 0) return nullptr;
      ident_hash_table[h] = e;
      return e;
    }
  }
  return nullptr;
}

ident_hash_elem_t *find_or_add_ident(const char *name, int flags) {
  unsigned h = ident_hash_bucket(name);
  if (ident_hash_elem_t *e = find_in_bucket(h, name)) {
    // A permanent entry without a compile-time meaning is queued here, so that whatever it gains
    // can be undone. The list walk comes last because it costs the most.
    if (flags == 1 && (e->token & IHE_PERMANENT) && e->dn.function_num == -1 &&
        e->dn.global_num == -1 && e->dn.class_num == -1 && !on_dirty_list(e)) {
      e->next_dirty = ident_dirty_list;
      ident_dirty_list = e;
    }
    return e;
  }
  ident_hash_elem_t *e = new_compile_entry();
  if (ident_hash_head[h]) {
    // Goes in behind the permanent tail without moving the tail, which is what lets the permanent
    // ring be closed again later.
    ident_hash_elem_t *tail = ident_hash_tail[h];
    e->next = tail->next;
    tail->next = e;
  } else if (ident_hash_table[h]) {
    ident_hash_elem_t *at = ident_hash_table[h];
    e->next = at->next;
    at->next = e;
  } else {
    e->next = e;
    ident_hash_table[h] = e;
  }
  // With flags 1 the caller's pointer is stored and must outlive the entry; otherwise the text is
  // copied.
  e->name = flags == 1 ? name : copy_name(name);
  reset_entry(e);
  return e;
}

ident_hash_elem_t *find_or_add_perm_ident(const char *name) {
  unsigned h = ident_hash_bucket(name);
  if (ident_hash_elem_t *start = ident_hash_table[h]) {
    ident_hash_elem_t *e = start;
    do {
      if (std::strcmp(e->name, name) == 0) return e;
      e = e->next;
    } while (e != start);
  }
  auto *e = static_cast<ident_hash_elem_t *>(std::calloc(1, sizeof(ident_hash_elem_t)));
  if (!e) throw std::bad_alloc();
  reset_entry(e);
  // The pointer is kept, not copied, so the string must live as long as the table.
  e->name = name;
  link_permanent(h, e);
  return e;
}

void free_unused_identifiers() {
  for (ident_hash_elem_t *e = ident_dirty_list; e;) {
    ident_hash_elem_t *next = e->next_dirty;
    // Counted before the fields are cleared: an entry with sem_value 3 holding a function and a
    // global drops 2 and keeps 1, for instance its efun.
    int dropped = (e->dn.function_num != -1) + (e->dn.global_num != -1) + (e->dn.class_num != -1);
    e->sem_value = (uint16_t)(e->sem_value - dropped);
    e->dn.function_num = -1;
    e->dn.global_num = -1;
    e->dn.class_num = -1;
    e->next_dirty = nullptr;
    e = next;
  }
  ident_dirty_list = nullptr;
  if (ident_hash_table) {
    for (int i = 0; i < IDENT_HASH_SIZE; i++) {
      // This must precede the freeing below: pointing the tail back at the head cuts per-compile
      // entries out of the ring, and a bucket without permanent entries becomes null.
      ident_hash_table[i] = ident_hash_head[i];
      if (ident_hash_head[i]) ident_hash_tail[i]->next = ident_hash_head[i];
    }
  }
  while (ihe_list) {
    auto *next = ihe_list->next;
    std::free(ihe_list);
    ihe_list = next;
  }
  num_free = 0;
  while (lnamebuf) {
    auto *next = lnamebuf->next;
    std::free(lnamebuf);
    lnamebuf = next;
  }
  lb_index = kNameBlock;
  while (lname_big_list) {
    auto *next = lname_big_list->next;
    std::free(lname_big_list);
    lname_big_list = next;
  }
}
