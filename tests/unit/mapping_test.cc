/*
 * Checks the mapping type by its visible results: table sizes and growth, which keys count as
 * equal, traversal order, the size limit, deletion, locking and release. The helpers build values
 * whose references the tests own, and store hands a key and value to a mapping. The fixture gives
 * each test its own string table and compares the global counters for mappings, nodes and bytes
 * before and after, so a test must release what it makes or fail in teardown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "test_support.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/svalue.h"

namespace {

svalue_t number(LPC_INT n) {
  svalue_t v{T_NUMBER, 0, {0}};
  v.u.number = n;
  return v;
}
svalue_t real(LPC_FLOAT f) {
  svalue_t v{T_REAL, 0, {0}};
  v.u.real = f;
  return v;
}
// A string value of the given kind; the caller owns its reference.
svalue_t string(const char *text, uint16_t kind) {
  svalue_t v{T_STRING, kind, {0}};
  v.u.string = kind == STRING_SHARED   ? make_shared_string(text)
               : kind == STRING_MALLOC ? string_copy(text)
                                       : const_cast<char *>(text);
  return v;
}
svalue_t mapping_value(mapping_t *m) {
  svalue_t v{T_MAPPING, 0, {0}};
  v.u.map = m;
  return v;
}

// Uses up both arguments. The value is copied into the slot without a new reference, so its
// reference passes to the mapping; the key's is dropped here because the mapping keeps its own.
void store(mapping_t *m, svalue_t key, svalue_t value) {
  svalue_t *slot = find_for_insert(m, &key, 1);
  *slot = value;
  int_free_svalue(&key);
}

// Keys in traversal order (numbers only).
std::vector<LPC_INT> keys_of(mapping_t *m) {
  std::vector<LPC_INT> keys;
  mapTraverse(
      m,
      [](mapping_t *, mapping_node_s *n, void *out) {
        static_cast<std::vector<LPC_INT> *>(out)->push_back(n->values[0].u.number);
        return 0;
      },
      &keys);
  return keys;
}

class MappingTest : public ::testing::Test {
 protected:
  // The limits are set anew for each test, so one that lowers a limit need not restore it. The
  // counters are global, hence compared with a starting value rather than with zero.
  void SetUp() override {
    CONFIG_INT(CFG_HASH_TABLE_SIZE) = 1024;
    CONFIG_INT(CFG_MAX_STRING_LENGTH) = 200000;
    CONFIG_INT(CFG_MAX_ARRAY_SIZE) = 15000;
    CONFIG_INT(CFG_MAX_MAPPING_SIZE) = 150000;
    init_strings();
    mappings_before = num_mappings;
    nodes_before = total_mapping_nodes;
    bytes_before = total_mapping_size;
  }
  void TearDown() override {
    EXPECT_EQ(num_mappings, mappings_before) << "every mapping made by the test is released";
    EXPECT_EQ(total_mapping_nodes, nodes_before);
    EXPECT_EQ(total_mapping_size, bytes_before);
    deinit_strings();
  }
  uint64_t mappings_before = 0, nodes_before = 0, bytes_before = 0;
};

// A request above 16 goes to the next power of two strictly greater, so 31 gives 32 but 32 gives
// 64; smaller ones get 16. unfilled starts at three quarters of the buckets: 24 for 32.
TEST_F(MappingTest, Sizing) {
  CONFIG_INT(CFG_MAX_MAPPING_SIZE) = 100000;
  struct Case {
    int requested;
    uint32_t buckets, unfilled;
  } cases[] = {
      {0, 16, 12},      {16, 16, 12},         {17, 32, 24},
      {31, 32, 24},     {32, 64, 48},         {65536, 131072, 98304},
      {1 << 30, 131072, 98304},  // sized for the limit
  };
  for (auto &c : cases) {
    mapping_t *m = allocate_mapping(c.requested);
    EXPECT_EQ(m->table_size + 1, c.buckets) << c.requested;
    EXPECT_EQ(m->unfilled, c.unfilled) << c.requested;
    EXPECT_EQ(m->ref, 1u);
    EXPECT_EQ(total_mapping_size, bytes_before + 48 + 8 * c.buckets);
    free_mapping(m);
  }
}

// Stores under one key, looks up and stores by the other, then looks up by the first again. Equal
// keys end as one entry holding 2, different ones as two, the first still holding 1.
TEST_F(MappingTest, KeyEquality) {
  struct Case {
    const char *what;
    // Factories rather than values, because store uses up its key and each row needs both keys
    // twice, with a fresh reference for strings.
    std::function<svalue_t()> first, second;
    size_t entries;  // after storing both
    bool second_finds_first;
  } cases[] = {
      {"0 and 0.0", [] { return number(0); }, [] { return real(0.0); }, 1, true},
      {"1 and 1.0", [] { return number(1); }, [] { return real(1.0); }, 2, false},
      {"-0.0 and 0.0", [] { return real(-0.0); }, [] { return real(0.0); }, 1, true},
      {"0.5 and 2.0 share bucket 0", [] { return real(0.5); }, [] { return real(2.0); }, 2, false},
      {"undefined and 0", [] { return const0u; }, [] { return number(0); }, 1, true},
      {"shared and private string",
       [] { return string("key", STRING_SHARED); }, [] { return string("key", STRING_MALLOC); }, 1,
       true},
      {"constant and shared string",
       [] { return string("key", STRING_CONSTANT); }, [] { return string("key", STRING_SHARED); }, 1,
       true},
      {"different strings",
       [] { return string("key", STRING_SHARED); }, [] { return string("kez", STRING_SHARED); }, 2,
       false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    mapping_t *m = allocate_mapping(0);
    store(m, c.first(), number(1));
    svalue_t probe = c.second();
    EXPECT_EQ(find_in_mapping(m, &probe)->u.number, c.second_finds_first ? 1 : 0);
    int_free_svalue(&probe);
    store(m, c.second(), number(2));
    EXPECT_EQ(MAP_COUNT(m), c.entries);
    svalue_t first = c.first();
    EXPECT_EQ(find_in_mapping(m, &first)->u.number, c.second_finds_first ? 2 : 1);
    int_free_svalue(&first);
    free_mapping(m);
  }

  // A NaN key can be stored again and again and is never found.
  mapping_t *m = allocate_mapping(0);
  for (int i = 0; i < 3; i++) store(m, real(NAN), number(i));
  EXPECT_EQ(MAP_COUNT(m), 3u);
  svalue_t nan = real(NAN);
  // The address is compared because one of the stored entries holds the number 0 too, so its value
  // alone would look like a miss.
  EXPECT_EQ(find_in_mapping(m, &nan), &const0u);
  free_mapping(m);
}

TEST_F(MappingTest, StringKeysAreSharedAndLookupsAddNothing) {
  mapping_t *m = allocate_mapping(0);
  svalue_t key = string("private key", STRING_MALLOC);
  *find_for_insert(m, &key, 0) = number(5);
  EXPECT_EQ(key.subtype, STRING_SHARED) << "the key is made shared in place";
  EXPECT_EQ(key.u.string, findstring("private key"));
  // Drops the test's own reference and leaves the mapping's as the last one; without this the
  // string would still be in the table after free_mapping.
  int_free_svalue(&key);

  EXPECT_EQ(find_string_in_mapping(m, "private key")->u.number, 5);
  EXPECT_EQ(find_string_in_mapping(m, "nowhere"), &const0u);
  // A constant string needs no release. A lookup that interned its key would leave this text in
  // the string table, which the findstring check would show.
  svalue_t absent = string("not a string anywhere", STRING_CONSTANT);
  EXPECT_EQ(find_in_mapping(m, &absent), &const0u);
  EXPECT_EQ(findstring("not a string anywhere"), nullptr);
  EXPECT_EQ(findstring("nowhere"), nullptr);

  free_mapping(m);
  EXPECT_EQ(findstring("private key"), nullptr) << "the mapping's key reference is released";
}

TEST_F(MappingTest, GrowthTraversalAndCopyOrder) {
  mapping_t *m = allocate_mapping(0);
  // Keys 0..10 occupy 11 of the 16 buckets; the 12th occupied bucket doubles
  // the table.
  for (int k = 0; k < 11; k++) store(m, number(k), number(k * 10));
  EXPECT_EQ(m->table_size, 15u);
  EXPECT_EQ(m->unfilled, 1u);
  store(m, number(16), number(160));  // joins bucket 0: no growth
  EXPECT_EQ(m->table_size, 15u);
  // Key 11 takes the last unfilled bucket, which doubles the table. With 32 buckets key 16 moves
  // from bucket 0 to bucket 16, so the traversal below meets it first.
  store(m, number(11), number(110));
  EXPECT_EQ(m->table_size, 31u);

  // Buckets from the highest down, each chain from its head.
  EXPECT_EQ(keys_of(m), (std::vector<LPC_INT>{16, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  for (LPC_INT k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16}) {
    svalue_t key = number(k);
    EXPECT_EQ(find_in_mapping(m, &key)->u.number, k * 10) << k;
  }

  // A chain of three keys lists its newest first; a copy reverses chains.
  mapping_t *chain = allocate_mapping(0);
  // Keys 0, 16 and 32 all fall in bucket 0 of 16, each new one at the head; key 1 is alone in
  // bucket 1, which is visited earlier.
  for (int k : {0, 16, 32, 1}) store(chain, number(k), number(k));
  EXPECT_EQ(keys_of(chain), (std::vector<LPC_INT>{1, 32, 16, 0}));
  mapping_t *copy = copyMapping(chain);
  EXPECT_EQ(keys_of(copy), (std::vector<LPC_INT>{1, 0, 16, 32}));
  EXPECT_EQ(copy->ref, 1u);
  EXPECT_EQ(MAP_COUNT(copy), 4u);

  free_mapping(copy);
  free_mapping(chain);
  free_mapping(m);
}

TEST_F(MappingTest, ManyKeysSurviveRepeatedGrowth) {
  mapping_t *m = allocate_mapping(0);
  const int n = 20000;
  for (int k = 0; k < n; k++) {
    char text[32];
    snprintf(text, sizeof text, "key %d", k);
    store(m, string(text, STRING_MALLOC), number(k));
    store(m, number(static_cast<LPC_INT>(k) * 7919), number(-k));
  }
  EXPECT_EQ(MAP_COUNT(m), 2u * n);
  EXPECT_GT(m->table_size, 1023u) << "the table doubled many times";
  for (int k = 0; k < n; k++) {
    char text[32];
    snprintf(text, sizeof text, "key %d", k);
    ASSERT_EQ(find_string_in_mapping(m, text)->u.number, k);
    svalue_t key = number(static_cast<LPC_INT>(k) * 7919);
    ASSERT_EQ(find_in_mapping(m, &key)->u.number, -k);
  }
  size_t visited = 0;
  mapTraverse(
      m, [](mapping_t *, mapping_node_s *, void *c) { return ++*static_cast<size_t *>(c), 0; },
      &visited);
  EXPECT_EQ(visited, 2u * n);
  free_mapping(m);
}

TEST_F(MappingTest, SizeLimit) {
  CONFIG_INT(CFG_MAX_MAPPING_SIZE) = 5;
  mapping_t *m = allocate_mapping(0);
  for (int k = 0; k < 5; k++) store(m, number(k), number(k));
  svalue_t extra = number(99);
  EXPECT_EQ(catch_lpc_error([&] { find_for_insert(m, &extra, 0); }),
            "Mapping exceeded maximum allowed size of 5.\n");
  EXPECT_EQ(MAP_COUNT(m), 5u);
  EXPECT_EQ(find_in_mapping(m, &extra), &const0u);
  // Replacing an existing key is not an insertion.
  store(m, number(3), number(33));
  svalue_t three = number(3);
  EXPECT_EQ(find_in_mapping(m, &three)->u.number, 33);
  free_mapping(m);
}

// unfilled counts buckets, not keys, and rises only when a deletion empties one. Keys 2 and 18
// share bucket 2 of 16, so removing 2 leaves it unchanged, while removing 1 gives a bucket back.
TEST_F(MappingTest, Deletion) {
  mapping_t *m = allocate_mapping(0);
  store(m, number(1), number(10));
  store(m, number(2), number(20));
  store(m, number(18), number(180));  // shares bucket 2
  uint32_t unfilled = m->unfilled;

  svalue_t absent = number(3);
  mapping_delete(m, &absent);
  EXPECT_EQ(MAP_COUNT(m), 3u);
  svalue_t two = number(2);
  mapping_delete(m, &two);
  EXPECT_EQ(m->unfilled, unfilled) << "bucket 2 still holds 18";
  svalue_t one = number(1);
  mapping_delete(m, &one);
  EXPECT_EQ(m->unfilled, unfilled + 1) << "the only key of bucket 1 went";
  EXPECT_EQ(keys_of(m), (std::vector<LPC_INT>{18}));

  // A callback may delete the node it was given.
  store(m, number(4), number(40));
  // The key passed to mapping_delete lies inside the node being removed, so the traversal may not
  // rely on that node once the callback returns.
  mapTraverse(
      m,
      [](mapping_t *map, mapping_node_s *n, void *) {
        mapping_delete(map, &n->values[0]);
        return 0;
      },
      nullptr);
  EXPECT_EQ(MAP_COUNT(m), 0u);
  free_mapping(m);
}

// Deleting from a locked mapping hides the entry from count and lookup at once, but its node is
// kept aside so that a pointer into it stays valid. unlock_mapping then releases the value.
TEST_F(MappingTest, LockedMappingKeepsDeletedValuesUntilUnlocked) {
  mapping_t *m = allocate_mapping(0);
  array_t *held = allocate_array(1);
  svalue_t arr{T_ARRAY, 0, {0}};
  arr.u.arr = held;
  store(m, number(1), arr);
  svalue_t one = number(1);
  svalue_t *referenced = find_in_mapping(m, &one);

  m->count |= MAP_LOCKED;  // a reference points at m[1]
  uint64_t arrays = num_arrays;
  mapping_delete(m, &one);
  EXPECT_EQ(MAP_COUNT(m), 0u);
  EXPECT_EQ(num_arrays, arrays) << "the referenced value stays alive";
  EXPECT_EQ(referenced->u.arr, held);
  EXPECT_EQ(find_in_mapping(m, &one), &const0u);

  unlock_mapping(m);
  EXPECT_EQ(num_arrays, arrays - 1);
  // The raw field is read here, not MAP_COUNT, so this also shows that the MAP_LOCKED bit is
  // cleared.
  EXPECT_EQ(m->count, 0u);
  EXPECT_EQ(locked_map_nodes, nullptr);
  free_mapping(m);
}

TEST_F(MappingTest, LongChainOfMappingsFreesInConstantStack) {
  const int depth = 100000;
  mapping_t *inner = nullptr;
  for (int k = 0; k < depth; k++) {
    mapping_t *m = allocate_mapping(0);
    // Each mapping takes over the only reference to the one before, so freeing the outermost must
    // release all 100000. A release that recursed once per level would overrun the small stack.
    store(m, number(k), inner ? mapping_value(inner) : number(k));
    inner = m;
  }
  svalue_t v = mapping_value(inner);
  run_on_small_stack([&] { int_free_svalue(&v); });
}

}  // namespace
