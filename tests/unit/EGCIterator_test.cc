/*
 * Checks how grapheme clusters map to byte offsets and how break iterators are pooled. The first
 * tests drive EGCSmartIterator through lookups, counting, cached movement and a change of text;
 * the last two follow iterators as they leave a BreakIteratorPool and come back or outlive it. The
 * pool from EGCIterator::pool() is shared, so its size is measured rather than assumed.
 */
#include "base/internal/EGCIterator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST(EGCIterator, IndexToOffsetFromEitherEnd) {
  struct {
    const char *text;
    // Counted in clusters, from the end when negative; the offset is in bytes, -1 when out of
    // range. For "abcde", 5 is the end and still valid, 6 is not.
    int index;
    int offset;
  } cases[] = {
      {"abcde", 0, 0},  {"abcde", 4, 4},   {"abcde", 5, 5},   {"abcde", 6, -1},  {"abcde", -1, 4},
      {"abcde", -5, 0}, {"abcde", -6, -1}, {"", 0, 0},        {"", -1, -1},      {"", 1, -1},
      // e + combining acute, then x: the accent belongs to the first cluster
      {"e\xcc\x81x", 1, 3}, {"e\xcc\x81x", -2, 0},
      // regional-indicator flag, then a family joined by U+200D, then !
      {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9!", 1, 8},
      {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9!", 2, 19},
      {"a\r\nb", 2, 3},  // CR LF is one cluster
  };
  for (auto &c : cases) {
    EGCSmartIterator it(c.text, -1);
    ASSERT_TRUE(it.ok());
    EXPECT_EQ(it.index_to_offset(c.index), c.offset) << c.text << " [" << c.index << "]";
  }
}

TEST(EGCIterator, CountsClusters) {
  struct {
    // A std::string with its size keeps the NUL inside "a\0b", which counts as a cluster.
    std::string text;
    int clusters;
  } cases[] = {
      {"", 0},
      {"hello", 5},
      {"e\xcc\x81", 1},
      {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 1},
      {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 1},  // thumbs up + skin tone
      {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 1},
      {"\xed\x95\x9c\xea\xb8\x80", 2},  // two Hangul syllables
      {"a\r\n", 2},
      {std::string("a\0b", 3), 3},
  };
  for (auto &c : cases) {
    EGCSmartIterator it(c.text.data(), static_cast<int>(c.text.size()));
    ASSERT_TRUE(it.ok());
    EXPECT_EQ(it.count(), c.clusters) << c.text;
    EXPECT_EQ(it.count(), c.clusters);  // cached
    // The count used as an index lands on the end of the text: one accented e gives offset 3.
    EXPECT_EQ(it.index_to_offset(c.clusters), static_cast<int>(c.text.size()));
  }
}

TEST(EGCIterator, WalksFromTheCacheAndKeepsItOnFailure) {
  // One iterator serves all steps, so their order matters: each starts from where the last one
  // ended.
  EGCSmartIterator it("0123456789abcdef", -1);
  struct {
    int index;
    int offset;
  } steps[] = {{3, 3}, {4, 4}, {2, 2}, {10, 10}, {2, 2}, {-3, 13}, {-4, 12}, {5, 5}, {17, -1}, {-17, -1}, {6, 6}};
  for (auto &s : steps) {
    EXPECT_EQ(it.index_to_offset(s.index), s.offset) << s.index;
    if (s.offset < 0) {
      // The 5 comes from the step {5, 5} just before the two failures; 17 and -17 both overrun 16
      // clusters.
      EXPECT_EQ(it.current(), 5) << "a failed move must leave the position";
    }
  }
}

TEST(EGCIterator, ResetPointsAtNewText) {
  EGCSmartIterator it("abc", -1);
  // x is byte 0, y with its accent bytes 1 to 3, z byte 4, so offset 3 falls inside a cluster. The
  // iterator points into this string, which must outlive its use.
  std::string longer = "xy\xcc\x81z";
  EXPECT_TRUE(it.reset(longer.data(), static_cast<int>(longer.size())));
  EXPECT_EQ(it.src(), longer.data());
  EXPECT_EQ(it.len(), static_cast<int>(longer.size()));
  EXPECT_EQ(it.index_to_offset(2), 4);
  EXPECT_EQ(it.following(1), 4);
  EXPECT_TRUE(it.is_boundary(4));
  EXPECT_FALSE(it.is_boundary(3));
}

TEST(EGCIterator, PoolGrowsOnDemandAndTakesEveryIteratorBack) {
  BreakIteratorPool &pool = EGCIterator::pool();
  size_t idle = pool.idle();
  EXPECT_GE(idle, 32u);
  {
    std::vector<std::unique_ptr<EGCIterator>> open;
    for (size_t i = 0; i < idle + 8; i++) {
      open.push_back(std::make_unique<EGCIterator>("text", -1));
      ASSERT_TRUE(open.back()->ok());
    }
    EXPECT_EQ(pool.idle(), 0u);
  }
  // Closing the scope destroyed the vector, so the 8 extra iterators now stay in the pool too.
  EXPECT_EQ(pool.idle(), idle + 8);
}

TEST(EGCIterator, IteratorOutlivingItsPoolIsDeleted) {
  // A handle whose pool is gone deletes its iterator instead of returning it
  // (ASan reports a leak otherwise).
  BreakIteratorPool::Handle h;
  {
    BreakIteratorPool local;
    h = local.take();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(local.idle(), 31u);
  }
  h.reset();
}

}  // namespace
