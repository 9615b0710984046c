// The mapping hash table: sizing, lookup, insertion, growth, deletion,
// traversal, copy, release and the locking of nodes under references.
#include "vm/internal/base/mapping.h"

#include <cstdlib>
#include <cstring>

#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "packages/core/string_value.h"
#include "vm/internal/simulate.h"

// MAP_RECORD_BYTES repeats this size, so a change to the record has to be made in both places.
static_assert(sizeof(mapping_t) == 48, "mapping record is charged as 48 bytes");

mapping_node_block_s *mapping_node_blocks = nullptr;
mapping_node_s *free_nodes = nullptr;
// Nodes removed from locked mappings, with those of different mappings mixed in one list; the key
// slot of each names the mapping it came from.
mapping_node_s *locked_map_nodes = nullptr;
// Length of the free_nodes list, which reserve_free_nodes trusts instead of walking it; code that
// adds or takes a node has to adjust it.
static uint64_t num_free_nodes = 0;

uint64_t num_mappings = 0;
uint64_t total_mapping_nodes = 0;
uint64_t total_mapping_size = 0;

// Bytes charged to total_mapping_size.
constexpr uint64_t MAP_RECORD_BYTES = 48;
// An empty mapping of 16 buckets is charged 48 + 8 * 16 = 176 bytes, and each entry adds 40.
constexpr uint64_t MAP_BUCKET_BYTES = 8;
constexpr uint64_t MAP_ENTRY_BYTES = 40;
// Usage-statistics units: per bucket allocated, per entry.
constexpr int MAP_BUCKET_UNITS = 16;
// An entry's units are charged on insertion and taken back when dealloc_mapping counts the
// remaining entries.
constexpr int MAP_ENTRY_UNITS = 2;

static inline void charge(statgroup_t *st, int n) {
  if (st->domain || st->author) add_array_size(st, n);
}

static inline int max_mapping_size() { return CONFIG_INT(CFG_MAX_MAPPING_SIZE); }

// ---- Node pool ------------------------------------------------------------

// Adds one block of nodes to the free list.  Failing here raises an LPC
// error before any mapping was changed.
static void refill_free_nodes() {
  auto *block = static_cast<mapping_node_block_s *>(malloc(sizeof(mapping_node_block_s)));
  if (!block) error("Out of memory\n");
  block->next = mapping_node_blocks;
  mapping_node_blocks = block;
  for (int i = 0; i < MAPPING_NODES_PER_BLOCK; i++) {
    mapping_node_s *n = &block->nodes[i];
    // malloc leaves the memory undefined, while nodes on the free list are expected to hold
    // const0u in both values.
    n->values[0] = const0u;
    n->values[1] = const0u;
    // The last node links to the previous free list, so a refill also works while free nodes
    // remain, as reserve_free_nodes needs.
    n->next = i + 1 < MAPPING_NODES_PER_BLOCK ? &block->nodes[i + 1] : free_nodes;
  }
  free_nodes = &block->nodes[0];
  num_free_nodes += MAPPING_NODES_PER_BLOCK;
}

// Makes sure n nodes can be taken without allocating.
static void reserve_free_nodes(uint64_t n) {
  while (num_free_nodes < n) refill_free_nodes();
}

mapping_node_s *new_map_node() {
  if (!free_nodes) refill_free_nodes();
  mapping_node_s *n = free_nodes;
  free_nodes = n->next;
  num_free_nodes--;
  n->next = nullptr;
  return n;
}

// Overwrites both values without releasing them, so the caller has to have freed key and value
// already.
void free_map_node(mapping_node_s *node) {
  node->values[0] = const0u;
  node->values[1] = const0u;
  node->next = free_nodes;
  free_nodes = node;
  num_free_nodes++;
}

// Takes a node out of a mapping whose key was already released: parked with
// its value still held while references may point into m, else recycled.
static void retire_node(mapping_t *m, mapping_node_s *node) {
  if (m->count & MAP_LOCKED) {
    // The key slot is reused to remember the mapping, which is how unlock_mapping finds the node
    // again.
    node->values[0].type = T_INVALID;
    node->values[0].subtype = 0;
    node->values[0].u.map = m;
    node->next = locked_map_nodes;
    locked_map_nodes = node;
    return;
  }
  int_free_svalue(&node->values[1]);
  free_map_node(node);
}

// Walks the shared list through a pointer to the link, so nodes can be taken out at the head or in
// the middle alike. It releases the values that retire_node held back, then clears the flag so
// that later deletions recycle at once.
void unlock_mapping(mapping_t *m) {
  mapping_node_s **link = &locked_map_nodes;
  while (*link) {
    mapping_node_s *node = *link;
    if (node->values[0].u.map != m) {
      link = &node->next;
      continue;
    }
    *link = node->next;
    int_free_svalue(&node->values[1]);
    free_map_node(node);
  }
  m->count &= ~MAP_LOCKED;
}

// ---- Allocation -------------------------------------------------------------

mapping_t *allocate_mapping(int n) {
  // n is a size hint and gets cut to the limit without an error; a negative one ends up with the
  // smallest table.
  if (n > max_mapping_size()) n = max_mapping_size();
  uint64_t buckets = 16;
  uint32_t unfilled = 12;
  // The bucket count is the first power of two above n: 20 gives 32 buckets and 24 unfilled, 32
  // gives 64 and 48. A power of two is required because table_size serves as a bit mask for
  // hashes.
  if (n > 16) {
    while (buckets <= static_cast<uint64_t>(n)) buckets <<= 1;
    unfilled = static_cast<uint32_t>(buckets * 75 / 100);
  }

  auto *m = static_cast<mapping_t *>(malloc(sizeof(mapping_t)));
  if (!m) error("Allocate_mapping - out of memory.\n");
  debug_log(DBG_mapping, "mapping.c: allocate_mapping begin, newmap = %p\n", static_cast<void *>(m));
  m->table = static_cast<mapping_node_s **>(calloc(buckets, sizeof(mapping_node_s *)));
  if (!m->table) {
    free(m);
    error("Allocate_mapping 2 - out of memory.\n");
  }
  m->ref = 1;
  m->table_size = static_cast<uint32_t>(buckets - 1);
  m->unfilled = unfilled;
  m->count = 0;
  // Totals change after both allocations have succeeded, so a failure above leaves them as they
  // were.
  total_mapping_size += MAP_RECORD_BYTES + MAP_BUCKET_BYTES * buckets;
  num_mappings++;
  m->stats = current_statgroup();
  charge(&m->stats, static_cast<int>(MAP_BUCKET_UNITS * buckets));
  debug_log(DBG_mapping, "mapping.c: allocate_mapping end\n");
  return m;
}

// ---- Keys -------------------------------------------------------------------

// Replaces a string key that is not shared by the shared string of the same
// text, releasing the old string.
static void make_key_shared(svalue_t *key) {
  // The shared copy is made first, since releasing the key may free the text it is made from.
  char *shared = int_make_shared_string_n(key->u.string, svalue_strlen(key), "make_key_shared");
  int_free_svalue(key);
  key->type = T_STRING;
  key->subtype = STRING_SHARED;
  key->u.string = shared;
}

// Changes the caller's key in place. Keys are stored as shared strings, so equal texts have one
// address and find_string_in_mapping can compare pointers.
static inline void prepare_key(svalue_t *key) {
  if (key->type == T_STRING && key->subtype != STRING_SHARED) make_key_shared(key);
}

// ---- Lookup and insertion ---------------------------------------------------

svalue_t *find_in_mapping(const mapping_t *m, const svalue_t *key) {
  svalue_t shared_key;
  if (key->type == T_STRING && key->subtype != STRING_SHARED) {
    // A text the string table does not hold cannot be a key anywhere.
    const char *s = findstring(key->u.string, svalue_strlen(key));
    if (!s) return &const0u;
    shared_key = {T_STRING, STRING_SHARED, {0}};
    shared_key.u.string = const_cast<char *>(s);
    key = &shared_key;
  }
  for (mapping_node_s *n = m->table[map_hash(key) & m->table_size]; n; n = n->next) {
    if (map_keys_equal(&n->values[0], key)) return &n->values[1];
  }
  return &const0u;
}

// The bucket comes from the hash stored with the shared string; it has to agree with map_hash, or
// the search would start in the wrong chain.
svalue_t *find_string_in_mapping(const mapping_t *m, const char *text) {
  const char *s = findstring(text);
  if (!s) return &const0u;
  for (mapping_node_s *n = m->table[SHARED_BLOCK(s)->hash & m->table_size]; n; n = n->next) {
    if (n->values[0].u.string == s) return &n->values[1];
  }
  return &const0u;
}

svalue_t *find_for_insert(mapping_t *m, svalue_t *key, int free_value) {
  prepare_key(key);
  uint32_t hash = map_hash(key);
  uint32_t i = hash & m->table_size;
  debug_log(DBG_mapping, "mapping.c: hashed to %d\n", static_cast<int>(i));

  mapping_node_s *n = m->table[i];
  for (; n; n = n->next) {
    if (map_keys_equal(&n->values[0], key)) {
      debug_log(DBG_mapping, "mapping.c: found %p\n", static_cast<void *>(&n->values[0]));
      // The slot then still holds the released value, so the caller has to store a new one before
      // anything reads or frees it.
      if (free_value) int_free_svalue(&n->values[1]);
      return &n->values[1];
    }
  }
  // unfilled counts how many more empty buckets may be used before growth, so a chain that already
  // has nodes leaves it alone. With 16 buckets it starts at 12, and the twelfth newly used bucket
  // triggers growMap. The test for 0 keeps the unsigned counter from wrapping.
  if (m->table[i]) {
    debug_log(DBG_mapping, "mapping.c: didn't find %p\n", static_cast<void *>(key));
  } else if (m->unfilled == 0 || --m->unfilled == 0) {
    // The table doubles when three quarters of its buckets are occupied.
    if (!growMap(m)) error("Out of memory\n");
    // The mask has one more bit after growth, so the bucket has to be computed again.
    i = hash & m->table_size;
  }
  // Done before the counts change, so running out of memory here does not record an entry that was
  // not added.
  if (!free_nodes) refill_free_nodes();

  if (MAP_COUNT(m) + 1 > static_cast<uint32_t>(max_mapping_size())) {
    debug_log(DBG_mapping, "mapping.c: too full");
    error("Mapping exceeded maximum allowed size of %d.\n", max_mapping_size());
  }
  m->count++;
  charge(&m->stats, MAP_ENTRY_UNITS);
  total_mapping_size += MAP_ENTRY_BYTES;

  n = new_map_node();
  assign_svalue_no_free(&n->values[0], key);
  n->next = m->table[i];
  m->table[i] = n;
  n->values[1] = const0u;
  total_mapping_nodes++;
  debug_log(DBG_mapping, "mapping.c: allocated a node\n");
  return &n->values[1];
}

svalue_t *find_for_insert_shared(mapping_t *m, const char *shared) {
  svalue_t key;
  key.type = T_STRING;
  key.subtype = STRING_SHARED;
  key.u.string = const_cast<char *>(shared);
  return find_for_insert(m, &key, 0);  // a new node takes a reference of its own
}

svalue_t *find_for_insert_text(mapping_t *m, const char *text) {
  // The destructor drops the reference from make_shared_string even when the insertion raises an
  // error; a new node has taken its own by then.
  struct SharedKey {
    char *s;
    ~SharedKey() { free_string(s); }
  } key{make_shared_string(text)};
  return find_for_insert_shared(m, key.s);
}

int growMap(mapping_t *m) {
  uint32_t old = m->table_size + 1;
  // A failed realloc leaves the old table valid, so the mapping stays usable; resetting unfilled
  // then puts off the next attempt.
  auto *table = static_cast<mapping_node_s **>(realloc(m->table, sizeof(mapping_node_s *) * old * 2));
  if (!table) {
    m->unfilled = m->table_size;
    return 0;
  }
  debug_log(DBG_mapping, "mapping.c: growMap ptr = %p, size = %d\n", static_cast<void *>(m),
            static_cast<int>(old * 2));
  total_mapping_size += MAP_BUCKET_BYTES * old;
  m->table = table;
  // realloc does not clear the added half, and the loop below reads those buckets as list heads.
  memset(table + old, 0, sizeof(mapping_node_s *) * old);
  m->table_size = old * 2 - 1;

  // One pass: each node whose hash has the bit `old` moves to bucket i + old,
  // pushed at its head.
  int64_t unfilled = old * 75 / 100;
  for (int64_t i = old - 1; i >= 0; i--) {
    mapping_node_s **link = &table[i];
    bool was_occupied = *link != nullptr;
    while (*link) {
      mapping_node_s *n = *link;
      // With 16 old buckets, hash 21 sat in bucket 5; it has bit 16 set, so it moves to 21. Hash 5
      // stays.
      if (!(map_hash(&n->values[0]) & old)) {
        link = &n->next;
        continue;
      }
      *link = n->next;
      mapping_node_s **upper = &table[i + old];
      if (!*upper) unfilled--;
      n->next = *upper;
      *upper = n;
    }
    if (was_occupied && !table[i]) unfilled++;
  }
  m->unfilled = unfilled > 0 ? static_cast<uint32_t>(unfilled) : 0;
  return 1;
}

// ---- Deletion ---------------------------------------------------------------

void mapping_delete(mapping_t *m, svalue_t *key) {
  prepare_key(key);
  uint32_t i = map_hash(key) & m->table_size;
  mapping_node_s **link = &m->table[i];
  for (; *link; link = &(*link)->next) {
    if (map_keys_equal(&(*link)->values[0], key)) break;
  }
  mapping_node_s *n = *link;
  if (!n) return;

  *link = n->next;
  // An emptied bucket can be filled again without bringing growth nearer, so the counter gets it
  // back.
  if (!m->table[i]) {
    m->unfilled++;
    debug_log(DBG_mapping, "mapping delete: bucket empty, unfilled = %i", static_cast<int>(m->unfilled));
  }
  m->count--;
  total_mapping_nodes--;
  total_mapping_size -= MAP_ENTRY_BYTES;
  debug_log(DBG_mapping, "mapping delete: count = %i", static_cast<int>(MAP_COUNT(m)));

  // Key and value are released after the node is unlinked and the counts are settled, so a release
  // does not meet a half-changed mapping.
  int_free_svalue(&n->values[0]);
  n->values[0] = const0u;
  retire_node(m, n);
}

// ---- Traversal, copy and release ---------------------------------------------

void mapTraverse(mapping_t *m, int (*fn)(mapping_t *, mapping_node_s *, void *), void *data) {
  debug_log(DBG_mapping, "mapTraverse %p\n", static_cast<void *>(m));
  for (int64_t i = m->table_size; i >= 0; i--) {
    for (mapping_node_s *n = m->table[i], *next; n; n = next) {
      next = n->next;
      if (fn(m, n, data)) return;
    }
  }
}

mapping_t *copyMapping(mapping_t *m) {
  // Every node is taken before anything is made, so running out of memory
  // leaves nothing half built.
  reserve_free_nodes(MAP_COUNT(m));
  auto *c = static_cast<mapping_t *>(malloc(sizeof(mapping_t)));
  if (!c) error("copyMapping - out of memory.\n");
  uint64_t buckets = static_cast<uint64_t>(m->table_size) + 1;
  c->table = static_cast<mapping_node_s **>(calloc(buckets, sizeof(mapping_node_s *)));
  if (!c->table) {
    free(c);
    error("copyMapping 2 - out of memory.\n");
  }
  uint32_t entries = MAP_COUNT(m);
  c->ref = 1;
  c->table_size = m->table_size;
  c->unfilled = m->unfilled;
  // The bare entry count leaves out MAP_LOCKED, since references into m do not point into the
  // copy.
  c->count = entries;
  total_mapping_nodes += entries;
  total_mapping_size += MAP_RECORD_BYTES + MAP_BUCKET_BYTES * buckets + MAP_ENTRY_BYTES * entries;
  num_mappings++;
  c->stats = current_statgroup();
  charge(&c->stats, MAP_ENTRY_UNITS * static_cast<int>(entries));

  // Each copied chain comes out reversed: nodes are pushed at the head.
  for (int64_t i = m->table_size; i >= 0; i--) {
    for (mapping_node_s *n = m->table[i]; n; n = n->next) {
      mapping_node_s *copy = new_map_node();
      assign_svalue_no_free(&copy->values[0], &n->values[0]);
      assign_svalue_no_free(&copy->values[1], &n->values[1]);
      copy->next = c->table[i];
      c->table[i] = copy;
    }
  }
  return c;
}

void free_mapping(mapping_t *m) {
  debug_log(DBG_mapping, "mapping.c: free_mapping begin, ptr = %p\n", static_cast<void *>(m));
  // The guard keeps a count that is already 0 from wrapping round.
  if (m->ref > 0) m->ref--;
  // Through the compound release, so nested values free in constant stack.
  if (m->ref == 0) free_compound(m, T_MAPPING);
}

// Frees the contents and the record without looking at ref; free_mapping decides when the last
// holder is gone. The count field has to stay intact until the loop ends, because retire_node
// reads the lock flag from it for each node.
void dealloc_mapping(mapping_t *m) {
  debug_log(DBG_mapping, "mapping.c: actual free of %p\n", static_cast<void *>(m));
  uint32_t entries = MAP_COUNT(m);
  uint64_t buckets = static_cast<uint64_t>(m->table_size) + 1;
  total_mapping_nodes -= entries;
  total_mapping_size -= MAP_BUCKET_BYTES * buckets + MAP_ENTRY_BYTES * entries;
  charge(&m->stats, -MAP_ENTRY_UNITS * static_cast<int>(entries));

  // The index is signed and wider than table_size, so the countdown can reach -1 and stop.
  for (int64_t i = m->table_size; i >= 0; i--) {
    for (mapping_node_s *n = m->table[i], *next; n; n = next) {
      next = n->next;
      int_free_svalue(&n->values[0]);
      n->values[0] = const0u;
      retire_node(m, n);
    }
  }
  debug_log(DBG_mapping, "in free_mapping: before table\n");
  free(m->table);
  debug_log(DBG_mapping, "in free_mapping: after table\n");
  free(m);
  debug_log(DBG_mapping, "in free_mapping: after m\n");
  debug_log(DBG_mapping, "mapping.c: free_mapping end\n");
  num_mappings--;
  total_mapping_size -= MAP_RECORD_BYTES;
}

// Adds to the totals but sets the mapping's own count, so it fits a mapping whose entries were not
// counted before. For 3 entries it adds 120 bytes and charges 6 units, and the lock flag is kept.
void add_map_stats(mapping_t *m, int count) {
  total_mapping_nodes += count;
  total_mapping_size += MAP_ENTRY_BYTES * count;
  charge(&m->stats, MAP_ENTRY_UNITS * count);
  m->count = (m->count & MAP_LOCKED) | static_cast<uint32_t>(count);
}
