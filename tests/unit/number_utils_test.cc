/*
 * Checks the numeric and array efuns by calling them directly with built arguments. Table rows go
 * through run, which yields one string, either the value as text or the error message. The other
 * tests use call, whose empty answer means success, and then read the result in got.
 */
#include <cmath>

#include "efun_test_support.h"

namespace {

using NumberUtilsTest = EfunTest;

struct Case {
  void (*f)();
  std::vector<Val> args;
  const char *want;
};

TEST_F(NumberUtilsTest, AbsAndExtremes) {
  // With a second argument of 1, max and min answer an index, the first among equals: {2, 5, 5}
  // gives 1, not 2. INT64_MIN comes back unchanged because its positive has no 64-bit form.
  Case cases[] = {
      {f_abs, {-5}, "5"},
      {f_abs, {7}, "7"},
      {f_abs, {-2.5}, "2.5"},
      {f_abs, {INT64_MIN}, "-9223372036854775808"},
      {f_max, {Val::arr({1, 3.5, 2}), 0}, "3.5"},
      {f_max, {Val::arr({2, 5, 5}), 1}, "1"},
      {f_min, {Val::arr({2, 1, 1}), 1}, "1"},
      {f_min, {Val::arr({3, 1.5, 2}), 0}, "1.5"},
      {f_max, {Val::arr({"pear", "apple", "zoo"}), 0}, "\"zoo\""},
      {f_min, {Val::arr({"pear", "apple", "zoo"}), 1}, "1"},
      {f_max, {Val::arr({1, "a"}), 0}, "Inhomogeneous array.\n"},
      {f_max, {Val::arr({"a", 1}), 0}, "Inhomogeneous array.\n"},
      {f_max, {Val::arr({Val::arr({})}), 0}, "Array must consist of ints, floats or strings.\n"},
      {f_min,
       {Val::arr({1, Val::buf("x")}), 0},
       "Array must consist of ints, floats or strings.\n"},
      {f_max, {Val::arr({}), 0}, "Can't find max of an empty array.\n"},
      {f_min, {Val::arr({}), 0}, "Can't find min of an empty array.\n"},
      {f_element_of, {Val::arr({})}, "Can't take element from empty array.\n"},
      {f_element_of, {Val::arr({"only"})}, "\"only\""},
      {f_roll_MdN, {0, 6, 5}, "0"},
      {f_roll_MdN, {2, 0, 5}, "0"},
      {f_roll_MdN, {3, 1, 2}, "5"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;
}

TEST_F(NumberUtilsTest, NegativeZeroBecomesZero) {
  ASSERT_EQ(call(f_abs, {-0.0}), "");
  // -0.0 == 0.0 holds, so only the sign bit can tell them apart.
  EXPECT_FALSE(std::signbit(got.u.real));
}

TEST_F(NumberUtilsTest, DiceStayInRange) {
  for (int i = 0; i < 200; i++) {
    ASSERT_EQ(call(f_roll_MdN, {2, 6, 1}), "");
    // Two dice of six plus 1 give from 2 + 1 = 3 to 12 + 1 = 13.
    EXPECT_GE(got.u.number, 3);
    EXPECT_LE(got.u.number, 13);
  }
}

// A huge dice count would roll for centuries in native code: the loop
// answers the evaluation limit like LPC code does.
TEST_F(NumberUtilsTest, HugeDiceCountStopsAtTheEvaluationLimit) {
  outoftime = 1;
  EXPECT_EQ(call(f_roll_MdN, {LPC_INT{1} << 62, 6, 0}), "Too long evaluation. Execution aborted.\n");
  max_eval_error = 0;
  outoftime = 0;
}

TEST_F(NumberUtilsTest, ShuffleKeepsTheElementsInPlace) {
  svalue_t a = {};
  make_value(Val::arr({1, 2, 3, 4, 5, 6, 7, 8}), &a);
  ASSERT_EQ(call(f_shuffle, {Val::value(a)}), "");
  EXPECT_EQ(got.u.arr, a.u.arr);
  int seen = 0;
  for (int i = 0; i < 8; i++) seen |= 1 << a.u.arr->item[i].u.number;
  // Bits 1 to 8 make 0x1FE; eight slots setting eight different bits means no element was lost or
  // doubled.
  EXPECT_EQ(seen, 0x1FE);
  int_free_svalue(&a);

  ASSERT_EQ(call(f_shuffle, {0}), "");
  EXPECT_EQ(got.u.arr, &the_null_array);
}

}  // namespace
