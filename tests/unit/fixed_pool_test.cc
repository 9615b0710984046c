#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "base/internal/fixed_pool.h"

namespace {

TEST(FixedPool, RecordsAreDistinctAlignedAndChunksGoBackWhenEmptied) {
  fixed_pool pool(100);
  EXPECT_EQ(pool.record_bytes(), 112u);
  std::vector<void *> records;
  std::set<uintptr_t> seen;
  for (int i = 0; i < 6000; i++) {
    void *p = pool.allocate();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    std::memset(p, i & 0xff, 112);
    seen.insert(reinterpret_cast<uintptr_t>(p));
    records.push_back(p);
  }
  EXPECT_EQ(seen.size(), 6000u);
  size_t full = pool.chunks();
  EXPECT_GT(full, 1u);
  // Every other record first: no chunk empties, none is given back.
  for (size_t i = 0; i < records.size(); i += 2) pool.release(records[i]);
  EXPECT_EQ(pool.chunks(), full);
  // Released records are handed out again before any new chunk.
  for (size_t i = 0; i < records.size(); i += 2) records[i] = pool.allocate();
  EXPECT_EQ(pool.chunks(), full);
  for (void *p : records) pool.release(p);
  // One empty chunk is kept for the next burst.
  EXPECT_EQ(pool.chunks(), 1u);
}

}  // namespace
