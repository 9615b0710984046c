/*
 * Runs the float functions and the vector functions on tables of arguments and compares the
 * outcome as text, which is either the printed result or the error message. Where the result is
 * NaN there is no useful text to compare, so those tests use call, expect an empty error, and
 * inspect got directly.
 */
#include <cmath>

#include "efun_test_support.h"

namespace {

using MathTest = EfunTest;

TEST_F(MathTest, FunctionsAndDomainErrors) {
  struct Case {
    void (*f)();
    std::vector<Val> args;
    const char *want;
  } cases[] = {
      {f_sqrt, {4}, "2"},  // an int argument
      {f_sqrt, {2.25}, "1.5"},
      {f_sqrt, {-1}, "math: sqrt(x) with (x < 0.0)\n"},
      {f_asin, {1.0}, "1.570796327"},
      {f_asin, {1.0000001}, "math: asin(x) with (x > 1.0)\n"},
      {f_asin, {-1.5}, "math: asin(x) with (x < -1.0)\n"},
      {f_acos, {1.0}, "0"},
      {f_acos, {2.0}, "math: acos(x) with (x > 1.0)\n"},
      {f_acos, {-2.0}, "math: acos(x) with (x < -1.0)\n"},
      {f_log, {1.0}, "0"},
      {f_log, {0.0}, "math: log(x) with (x <= 0.0)\n"},
      {f_log10, {1000}, "3"},
      {f_log10, {-3}, "math: log10(x) with (x <= 0.0)\n"},
      {f_log2, {8}, "3"},
      {f_log2, {0}, "math: log2(x) with (x <= 0.0)\n"},
      {f_pow, {2, 10}, "1024"},
      {f_pow, {4.0, 0.5}, "2"},
      {f_round, {2.5}, "3"},
      {f_round, {-2.5}, "-3"},
      {f_floor, {-1.5}, "-2"},
      {f_ceil, {-1.5}, "-1"},
      {f_cos, {0.0}, "1"},
      {f_exp, {0.0}, "1"},
      {f_atan, {1.0}, "0.7853981634"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(run(c.f, c.args), c.want) << c.want;
    // The printed text "2" does not tell an int from a float, so the type is checked as well, but
    // only where a result is held and not for rows that end in an error.
    if (held) {
      EXPECT_EQ(got.type, T_REAL);
    }
  }
}

// Comparisons with NaN are false, so tests such as x < 0.0 do not stop it and the library function
// hands NaN back.
TEST_F(MathTest, NanPassesTheDomainChecks) {
  ASSERT_EQ(call(f_sqrt, {NAN}), "");
  EXPECT_TRUE(std::isnan(got.u.real));
  ASSERT_EQ(call(f_log, {NAN}), "");
  EXPECT_TRUE(std::isnan(got.u.real));
}

// Ints and floats may be mixed in a vector: {3, 4.0} has norm sqrt(9 + 16) = 5, and the first
// dotprod is 4 + 11 + 18 = 33.
TEST_F(MathTest, Vectors) {
  Val v34 = Val::arr({3, 4.0});
  struct Case {
    void (*f)();
    std::vector<Val> args;
    const char *want;
  } cases[] = {
      {f_norm, {v34}, "5"},
      {f_norm, {Val::arr({})}, "0"},
      {f_norm, {Val::arr({1, "x"})}, "norm: invalid argument 1.\n"},
      {f_dotprod, {Val::arr({1, 2, 3}), Val::arr({4, 5.5, 6})}, "33"},
      {f_dotprod,
       {Val::arr({1}), Val::arr({1, 2})},
       "dotprod: cannot take the dotprod of vectors of different sizes.\n"},
      {f_dotprod, {Val::arr({"a", 1}), Val::arr({1, 1})}, "dotprod: invalid arg 1.\n"},
      {f_dotprod, {Val::arr({1, 1}), Val::arr({1, "b"})}, "dotprod: invalid arg 2.\n"},
      {f_distance, {Val::arr({1, 1}), Val::arr({4, 5})}, "5"},
      {f_distance,
       {Val::arr({}), Val::arr({1})},
       "distance: cannot take the distance of vectors of different sizes.\n"},
      {f_distance, {Val::arr({1}), Val::arr({"b"})}, "distance: invalid arg 2.\n"},
      {f_angle, {Val::arr({1, 0}), Val::arr({0, 1})}, "1.570796327"},
      {f_angle,
       {Val::arr({1, 0}), Val::arr({1, 0, 0})},
       "angle: cannot calculate the angle between vectors of different sizes.\n"},
      {f_angle, {Val::arr({"x"}), Val::arr({1})}, "angle: invalid arg 1.\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;
}

// Both lengths and the dot product are 0, so the quotient is 0/0. Empty vectors pass the size
// check and give the same zero sums.
TEST_F(MathTest, AngleOfZeroVectorsIsNan) {
  ASSERT_EQ(call(f_angle, {Val::arr({0, 0}), Val::arr({0, 0})}), "");
  EXPECT_TRUE(std::isnan(got.u.real));
  ASSERT_EQ(call(f_angle, {Val::arr({}), Val::arr({})}), "");
  EXPECT_TRUE(std::isnan(got.u.real));
}

}  // namespace
