// Mappings: chained hash tables from any value to any value.
//
// The bucket count is a power of two (at least 16), so a key's hash is masked,
// not divided.  Nodes come from a pool of 256-node blocks and a free list, so
// insertion and deletion allocate nothing in the common case.  Traversal
// visits buckets from the highest index down to 0, each chain from its head
// (the most recently inserted key of a bucket first).
#pragma once

#include <cstdint>

#include "base/internal/stralloc.h"
#include "vm/internal/base/svalue.h"

struct mapping_node_s {
  mapping_node_s *next;  // next node of the bucket, or of the free/parked list
  svalue_t values[2];    // [0] the key, [1] the value
};
using mapping_node_t = mapping_node_s;

constexpr int MAPPING_NODES_PER_BLOCK = 256;
struct mapping_node_block_s {
  mapping_node_block_s *next;  // the previously allocated block
  mapping_node_s nodes[MAPPING_NODES_PER_BLOCK];
};

struct mapping_t {
  uint32_t ref;
  mapping_node_s **table;  // table_size + 1 bucket heads
  uint32_t table_size;     // bucket count minus one: the bucket mask
  uint32_t unfilled;       // empty buckets that may still fill before the table doubles
  uint32_t count;          // bits 0-30 entries; MAP_LOCKED while references point into it
  statgroup_t stats;       // usage statistics charged for this mapping
};

// Set in count while a reference value points into one of the mapping's
// nodes: removed nodes are parked on locked_map_nodes, values still held.
constexpr uint32_t MAP_LOCKED = 0x80000000u;
inline uint32_t MAP_COUNT(const mapping_t *m) { return m->count & ~MAP_LOCKED; }

// Node pool and parked nodes.  A free node holds const0u in both slots; a
// parked node's key slot carries (as payload only) the mapping it left.
extern mapping_node_block_s *mapping_node_blocks;
extern mapping_node_s *free_nodes;
extern mapping_node_s *locked_map_nodes;

// Statistics: live mappings, entries in them, and bytes charged (48 per
// record, 8 per bucket, 40 per entry).
extern uint64_t num_mappings;
extern uint64_t total_mapping_nodes;
extern uint64_t total_mapping_size;

// A new empty mapping (count 1) sized for n entries.
mapping_t *allocate_mapping(int n);
// The value slot of key, adding the key (value const0u) when absent.  A
// string key is made shared in place.  With free_value set an existing value
// is released and the caller must store a new one.  Raises "Mapping exceeded
// maximum allowed size of %d.\n" beyond "maximum mapping size".
svalue_t *find_for_insert(mapping_t *m, svalue_t *key, int free_value);
// find_for_insert (free_value 0) for a key that is a shared string; the
// caller keeps its own reference.
svalue_t *find_for_insert_shared(mapping_t *m, const char *shared);
// The same for a key given as plain text.
svalue_t *find_for_insert_text(mapping_t *m, const char *text);
// The stored value of key, or &const0u; never adds anything.
svalue_t *find_in_mapping(const mapping_t *m, const svalue_t *key);
// As find_in_mapping for a string key given as plain text.
svalue_t *find_string_in_mapping(const mapping_t *m, const char *text);
// Removes key if present (a string key is made shared in place).
void mapping_delete(mapping_t *m, svalue_t *key);
// Doubles the bucket array; 1, or 0 when memory ran out.
int growMap(mapping_t *m);
// Calls fn for every node in traversal order until it returns nonzero.  The
// successor is read first, so fn may delete the node it was given.
void mapTraverse(mapping_t *m, int (*fn)(mapping_t *, mapping_node_s *, void *), void *data);
// A new mapping (count 1) with counted copies of every key and value.
mapping_t *copyMapping(mapping_t *m);
// Drops one reference; deallocates at zero.
void free_mapping(mapping_t *m);
// Releases every entry, the bucket array and the record.
void dealloc_mapping(mapping_t *m);
// Charges count entries built directly into the buckets and sets count.
void add_map_stats(mapping_t *m, int count);
// Releases the values of the nodes parked for m, returns them to the pool
// and clears MAP_LOCKED (the last reference into m ended).
void unlock_mapping(mapping_t *m);

// Building blocks for code that fills buckets directly.
// Bucket hash of a key; a string key must already be shared.
inline uint32_t map_hash(const svalue_t *key) {
  return key->type == T_STRING ? SHARED_BLOCK(key->u.string)->hash
                               : static_cast<uint32_t>(key->u.number);
}
// Key equality: numbers by value, floats by value (NaN never equal, -0.0 ==
// 0.0), anything else by identical payload, whatever the types.
inline bool map_keys_equal(const svalue_t *a, const svalue_t *b) {
  uint16_t t = a->type | b->type;
  if (t == T_NUMBER) return a->u.number == b->u.number;
  if (t == T_REAL) return a->u.real == b->u.real;
  return a->u.number == b->u.number;
}
// A node from the pool (both slots const0u).
mapping_node_s *new_map_node();
// Returns a node whose slots were released to the pool.
void free_map_node(mapping_node_s *node);
