/*
 * Puts two random number functions through the same checks by way of a table of function pointers:
 * a bound of 1 or less gives 0, and a larger one gives values from 0 up to but not including it.
 */
#include "base/internal/port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Both generators give the same distribution: the one source and the cheap
// one that spreads resets.
TEST(RandomNumber, StaysInRangeAndCoversIt) {
  struct {
    const char *name;
    int64_t (*draw)(int64_t);
  } sources[] = {{"random_number", random_number}, {"spread_random_number", spread_random_number}};
  for (const auto &s : sources) {
    for (int64_t n : {int64_t{0}, int64_t{-5}, INT64_MIN}) EXPECT_EQ(s.draw(n), 0) << s.name << n;
    for (int i = 0; i < 100; i++) EXPECT_EQ(s.draw(1), 0) << s.name;

    std::vector<int> seen(10);
    for (int i = 0; i < 2000; i++) {
      int64_t r = s.draw(10);
      ASSERT_GE(r, 0) << s.name;
      ASSERT_LT(r, 10) << s.name;
      seen[r]++;
    }
    for (int v = 0; v < 10; v++) EXPECT_GT(seen[v], 100) << s.name << v;  // 200 expected each

    // About half of the draws should exceed INT64_MAX / 2, so 64 misses in a row would mean the
    // high bits are not filled.
    bool high_half = false;
    for (int i = 0; i < 64; i++) {
      int64_t r = s.draw(INT64_MAX);
      ASSERT_GE(r, 0) << s.name;
      high_half |= r > INT64_MAX / 2;
    }
    EXPECT_TRUE(high_half) << s.name;
  }
}

}  // namespace
