/*
 * Checks that error() unwinds to catch_lpc_error with its formatted message.
 */
#include <gtest/gtest.h>

#include "test_support.h"
#include "vm/internal/simulate.h"

TEST(ErrorCore, ErrorUnwindsWithItsMessage) {
  EXPECT_EQ(catch_lpc_error([] { error("Bad argument %d\n", 3); }), "Bad argument 3\n");
  EXPECT_EQ(catch_lpc_error([] {}), "");
}
