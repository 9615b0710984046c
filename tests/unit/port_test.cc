#include "base/internal/port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(RandomNumber, StaysInRangeAndCoversIt) {
  for (int64_t n : {int64_t{0}, int64_t{-5}, INT64_MIN}) EXPECT_EQ(random_number(n), 0) << n;
  for (int i = 0; i < 100; i++) EXPECT_EQ(random_number(1), 0);

  std::vector<int> seen(10);
  for (int i = 0; i < 2000; i++) {
    int64_t r = random_number(10);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 10);
    seen[r]++;
  }
  for (int v = 0; v < 10; v++) EXPECT_GT(seen[v], 100) << v;  // 200 expected each

  bool high_half = false;
  for (int i = 0; i < 64; i++) {
    int64_t r = random_number(INT64_MAX);
    ASSERT_GE(r, 0);
    high_half |= r > INT64_MAX / 2;
  }
  EXPECT_TRUE(high_half);
}

}  // namespace
