/*
 * Checks the array operators, the grouping sort, value equality and the built-in sort orders.
 * Tables of operands are run through the functions and mostly compared as text. Ownership is
 * checked along with contents: an operator consumes one reference to each operand when it
 * succeeds, but leaves both with the caller when it raises a size error. Operands are therefore
 * built fresh for each use, and the tests adjust reference counts by hand to stand for other
 * holders.
 */
#include "vm/internal/base/array_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "value_builders.h"
#include "vm_test_fixture.h"

namespace {

using ArrayOpsTest = VmTest;

using SetOp = array_t *(*)(array_t *, array_t *);

// Runs op on two fresh arrays and returns the text of the result (or the
// error).
std::string run(SetOp op, svalue_t a, svalue_t b) {
  // Stays null if op raises an error. Otherwise the result belongs to this function and take_text
  // consumes it.
  array_t *res = nullptr;
  std::string err = catch_lpc_error([&] { res = op(a.u.arr, b.u.arr); });
  if (!err.empty()) return "error: " + err;
  return take_text(array_value(res));
}

TEST_F(ArrayOpsTest, SetOperationsKeepOrderAndRepetitionsAsDefined) {
  struct Row {
    const char *what;
    SetOp op;
    // Builders, not values: the operators consume their operands, so each row makes its own when
    // it runs.
    std::function<svalue_t()> a, b;
    const char *want;
  };
  // Intersect keeps the elements of the second array found in the first, then sorts: ({2,3}) and
  // ({3,1,2,2}) keep 3, 2, 2 and give ({2,2,3}). Union keeps the first array whole and appends
  // what it lacks: ({1,1,2}) and ({2,3,3}) give ({1,1,2,3,3}). Strings match by content, whether
  // private or shared. Subtraction tells 0.0 from -0.0, although sameval counts them equal.
  const Row rows[] = {
      {"add", add_array, [] { return arr({num(1), num(2)}); }, [] { return arr({num(3)}); }, "({1,2,3})"},
      {"add empty left", add_array, [] { return arr({}); }, [] { return arr({num(3)}); }, "({3})"},
      {"add empty right", add_array, [] { return arr({num(1)}); }, [] { return arr({}); }, "({1})"},
      {"subtract keeps order and repeats", subtract_array,
       [] { return arr({num(1), num(2), num(2), num(3), num(1)}); }, [] { return arr({num(1)}); }, "({2,2,3})"},
      {"subtract: big and small numbers differ", subtract_array, [] { return arr({num(0)}); },
       [] { return arr({num(2147483648LL)}); }, "({0})"},
      {"subtract a private string by a shared one", subtract_array,
       [] { return arr({str("a"), str("b")}); }, [] { return arr({shared("a")}); }, "({\"b\"})"},
      {"subtract a private string nobody shared", subtract_array, [] { return arr({str("zz9")}); },
       [] { return arr({str("a")}); }, "({\"zz9\"})"},
      {"subtract everything", subtract_array, [] { return arr({num(1), num(1)}); },
       [] { return arr({num(1)}); }, "({})"},
      {"subtract: the two float zeros differ", subtract_array, [] { return arr({real(0.0)}); },
       [] { return arr({real(-0.0)}); }, "({0})"},
      {"subtract from empty", subtract_array, [] { return arr({}); }, [] { return arr({num(1)}); }, "({})"},
      {"intersect takes a2's repeats, ascending", intersect_array, [] { return arr({num(2), num(3)}); },
       [] { return arr({num(3), num(1), num(2), num(2)}); }, "({2,2,3})"},
      {"intersect strings of both kinds", intersect_array, [] { return arr({shared("x"), num(1)}); },
       [] { return arr({str("z"), str("x"), str("x")}); }, "({\"x\",\"x\"})"},
      {"intersect with empty", intersect_array, [] { return arr({}); }, [] { return arr({num(1)}); }, "({})"},
      {"union", union_array, [] { return arr({num(1), num(1), num(2)}); },
       [] { return arr({num(2), num(3), num(3)}); }, "({1,1,2,3,3})"},
      {"union with empty left", union_array, [] { return arr({}); }, [] { return arr({num(4)}); }, "({4})"},
      {"union of disjoint strings", union_array, [] { return arr({str("b")}); },
       [] { return arr({str("a"), str("b")}); }, "({\"b\",\"a\"})"},
  };
  for (const Row &r : rows) EXPECT_EQ(run(r.op, r.a(), r.b()), r.want) << r.what;
}

// Operands whose only holders are the operator reuse their blocks; shared
// operands are left as they were.
TEST_F(ArrayOpsTest, AdditionReusesBlocksOnlyWhenUnshared) {
  array_t *a = arr({num(1), num(2)}).u.arr;
  // add_array uses up one reference per operand. The same array on both sides therefore needs two,
  // and the block may be reused only if those are all it has.
  a->ref = 2;  // both operands
  array_t *doubled = add_array(a, a);
  EXPECT_EQ(doubled->ref, 1u);
  EXPECT_EQ(take_text(array_value(doubled)), "({1,2,1,2})");

  array_t *kept = arr({num(5)}).u.arr;
  // Adding nothing to an unshared array returns the same block, so the reference passed in is now
  // the result's.
  EXPECT_EQ(add_array(kept, &the_null_array), kept);
  free_array(kept);

  array_t *held = arr({num(5)}).u.arr;
  held->ref = 2;  // someone else holds it too
  array_t *copy = add_array(&the_null_array, held);
  // The other holder must not see its array become the result of someone else's addition, so a new
  // block is needed. The operator's reference is still used up, taking the count from 2 to 1.
  EXPECT_NE(copy, held);
  EXPECT_EQ(held->ref, 1u);
  free_array(copy);
  free_array(held);

  array_t *left = arr({str("l")}).u.arr, *right = arr({str("r")}).u.arr;
  // Only the right side is shared: its string has to be copied with a reference of its own, not
  // moved, so that right still reads ({"r"}) afterwards.
  right->ref = 2;
  EXPECT_EQ(take_text(array_value(add_array(left, right))), "({\"l\",\"r\"})");
  EXPECT_EQ(take_text(array_value(right)), "({\"r\"})");
}

TEST_F(ArrayOpsTest, SizeLimitsAreCheckedBeforeOperandsChange) {
  // Three plus three is six, over this limit of four.
  CONFIG_INT(CFG_MAX_ARRAY_SIZE) = 4;
  auto three = [] { return arr({num(1), num(2), num(3)}).u.arr; };
  array_t *a = three(), *b = three();
  EXPECT_EQ(catch_lpc_error([&] { add_array(a, b); }),
            "result of array addition is greater than maximum array size.\n");
  // The union limit counts both sizes even when the contents are equal.
  EXPECT_EQ(catch_lpc_error([&] { union_array(a, b); }),
            "result of array union could be greater than maximum array size.\n");
  // A size error consumes neither operand, so the same two arrays could be tried twice and are
  // still the caller's to release.
  EXPECT_EQ(take_text(array_value(a)), "({1,2,3})");
  free_array(b);
  // An empty operand never trips the limit.
  array_t *full = arr({num(1), num(2), num(3), num(4)}).u.arr;
  EXPECT_EQ(take_text(array_value(add_array(full, &the_null_array))), "({1,2,3,4})");
}

TEST_F(ArrayOpsTest, DestructedObjectsReadAsZero) {
  object_t *ob = object(plain_program("o.c"), "gone");
  svalue_t left = arr({object_value(ob), num(7)});
  // Set after the object is in the array, as happens when an object is destructed while arrays
  // still refer to it. Its element then matches the 0 on the right and is removed, leaving 7.
  ob->flags |= O_DESTRUCTED;
  svalue_t right = arr({num(0)});
  array_t *res = subtract_array(left.u.arr, right.u.arr);
  EXPECT_EQ(take_text(array_value(res)), "({7})");
}

TEST_F(ArrayOpsTest, AlistSortGroupsEqualValues) {
  svalue_t a = arr({num(3), str("s"), num(-1), shared("s"), num(3)});
  // The result is a bare block of as many values as the array had, not an array. The caller owns
  // both the values and the block.
  svalue_t *run = alist_sort(a.u.arr);
  // Numbers ascending; the two strings are one shared string, side by side.
  std::vector<std::string> got;
  for (int i = 0; i < 5; i++) got.push_back(text(&run[i]));
  // The strings are searched for because their place relative to the numbers is not part of what
  // is tested.
  int s = 0;
  while (run[s].type != T_STRING) s++;
  // Comparing pointers is deliberate: both texts, one private and one shared before, must now be
  // the same block.
  EXPECT_EQ(run[s].u.string, run[s + 1].u.string);
  EXPECT_EQ(run[s].subtype, STRING_SHARED);
  std::vector<LPC_INT> nums;
  for (int i = 0; i < 5; i++)
    if (run[i].type == T_NUMBER) nums.push_back(run[i].u.number);
  EXPECT_EQ(nums, (std::vector<LPC_INT>{-1, 3, 3}));
  // The only holder's elements were moved out.
  EXPECT_EQ(a.u.arr->item[0].type, T_INVALID);
  // The references moved here, so each value is released once from this block. The array's own
  // slots are marked invalid, which keeps free_array from releasing them a second time.
  for (int i = 0; i < 5; i++) int_free_svalue(&run[i]);
  free(run);
  free_array(a.u.arr);
  // An empty array gives no block, so there is nothing to free.
  EXPECT_EQ(alist_sort(&the_null_array), nullptr);
}

TEST_F(ArrayOpsTest, SamevalIsEqualityForGrouping) {
  struct Row {
    svalue_t a, b;
    int want;
  };
  // The types must agree, so 1 and 1.0 differ. Floats follow ==: the two zeros are equal, and NaN
  // is not equal even to itself.
  Row rows[] = {
      {num(1), num(1), 1},
      {num(1), real(1.0), 0},
      {real(0.0), real(-0.0), 1},
      {real(NAN), real(NAN), 0},
      {str("ab"), shared("ab"), 1},
      {str("ab"), str("abc"), 0},
  };
  for (Row &r : rows) {
    EXPECT_EQ(sameval(&r.a, &r.b), r.want) << text(r.a) << " vs " << text(r.b);
    int_free_svalue(&r.a);
    int_free_svalue(&r.b);
  }
  svalue_t x = arr({}), y = arr({num(1)});
  EXPECT_EQ(sameval(&x, &x), 1);
  EXPECT_EQ(sameval(&x, &y), 0);
  int_free_svalue(&y);
}

TEST_F(ArrayOpsTest, BuiltInSortOrders) {
  struct Row {
    const char *what;
    std::function<svalue_t()> input;
    bool reverse;
    const char *want;
  };
  // Inner arrays are ordered by their first elements alone: ({1,9}) precedes ({2,0}) because 1 is
  // less than 2. Uppercase "B" precedes "a" by byte value. The error rows raise from within the
  // comparator, in the middle of a sort.
  const Row rows[] = {
      {"numbers", [] { return arr({num(3), num(1), num(2)}); }, false, "({1,2,3})"},
      {"numbers reversed", [] { return arr({num(3), num(1), num(2)}); }, true, "({3,2,1})"},
      {"strings by bytes", [] { return arr({str("b"), str("B"), str("a")}); }, false, "({\"B\",\"a\",\"b\"})"},
      {"floats", [] { return arr({real(2.5), real(-1), real(0.5)}); }, false, "({-1,0.5,2.5})"},
      {"arrays by first element", [] { return arr({arr({num(2), num(0)}), arr({num(1), num(9)})}); }, false,
       "({({1,9}),({2,0})})"},
      {"number with float", [] { return arr({num(1), real(2.0)}); }, false,
       "error: built-in sort_array() can only handle homogeneous arrays of strings/ints/floats/arrays\n"},
      {"empty inner array", [] { return arr({arr({}), arr({num(1)})}); }, false,
       "error: Illegal to have empty array in array for sort_array()\n"},
      {"mixed first elements", [] { return arr({arr({num(1)}), arr({str("a")})}); }, false,
       "error: sort_array() cannot handle arrays of arrays whose 1st elems\naren't strings/ints/floats\n"},
  };
  for (const Row &r : rows) {
    svalue_t v = r.input();
    std::string err = catch_lpc_error([&] {
      sort_svalues(v.u.arr->item, v.u.arr->size, r.reverse ? builtin_sort_array_cmp_rev : builtin_sort_array_cmp_fwd);
    });
    // After an error every element is still there exactly once.
    std::string got = take_text(v);
    EXPECT_EQ(err.empty() ? got : "error: " + err, r.want) << r.what;
  }
}

TEST_F(ArrayOpsTest, QuickSortSortsInPlace) {
  const std::vector<std::vector<LPC_INT>> inputs = {
      {}, {1}, {2, 1}, {5, 3, 9, 1, 3, 7, 0, 3}, {1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}, {4, 4, 4, 4}};
  for (const auto &in : inputs) {
    std::vector<svalue_t> v;
    for (LPC_INT n : in) v.push_back(num(n));
    // Both bounds are inclusive indexes, so two values are sorted from 0 to 1. An empty vector is
    // skipped, as its last index would be -1.
    if (!v.empty()) qSort(v.data(), 0, static_cast<int>(v.size()) - 1, sizeof(svalue_t),
                          static_cast<int>(v.size()) - 1, builtin_sort_array_cmp_fwd);
    std::vector<LPC_INT> got, want = in;
    for (auto &s : v) got.push_back(s.u.number);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// A comparator that always answers "smaller" gives the most lopsided parts;
// the sort must still run in a small native stack.
TEST_F(ArrayOpsTest, QuickSortDepthStaysSmall) {
  constexpr int n = 10000;
  // Static because the lambda passed on captures nothing and so cannot use a local variable.
  static std::vector<svalue_t> v;
  v.assign(n, const0);
  run_on_small_stack([] {
    qSort(v.data(), 0, n - 1, sizeof(svalue_t), n - 1, [](const void *, const void *) { return -1; });
  });
  // Getting this far is the main check, since a deep recursion would have overrun the stack. The
  // order is not examined: the comparator is inconsistent and the values are all alike.
  EXPECT_EQ(v.size(), static_cast<size_t>(n));
}

}  // namespace
