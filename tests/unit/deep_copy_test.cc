/*
 * Checks that f_copy duplicates nested containers while mapping keys and the empty array stay
 * shared, and that the class efuns build, split, read and write class values within bounds. call
 * returns an empty string on success and leaves the result in got, so a test can compare pointers;
 * run gives the result or the error as text. The pointer checks are needed because a shared
 * container and its copy print the same.
 */
#include "efun_test_support.h"
#include "vm/internal/base/mapping.h"

namespace {

using DeepCopyTest = EfunTest;

TEST_F(DeepCopyTest, CopiesContainersSharesTheRest) {
  svalue_t src = {};
  make_value(Val::arr({1, "s", Val::arr({2, Val::buf("ab")}), Val::cls({3, Val::arr({})})}), &src);
  ASSERT_EQ(call(f_copy, {Val::value(src)}), "");
  EXPECT_EQ(show(&got), show(&src));
  array_t *a = got.u.arr, *b = src.u.arr;
  EXPECT_NE(a, b);
  EXPECT_NE(a->item[2].u.arr, b->item[2].u.arr);
  // Buffers are duplicated as well, so writing to the copy's bytes cannot reach the source.
  EXPECT_NE(a->item[2].u.arr->item[1].u.buf, b->item[2].u.arr->item[1].u.buf);
  EXPECT_NE(a->item[3].u.arr, b->item[3].u.arr);
  EXPECT_EQ(a->item[3].type, T_CLASS);
  EXPECT_EQ(a->item[3].u.arr->item[1].u.arr, &the_null_array);
  int_free_svalue(&src);
}

TEST_F(DeepCopyTest, MappingKeysAreSharedValuesCopied) {
  svalue_t key = {}, m = {T_MAPPING, 0, {}};
  make_value(Val::arr({1}), &key);
  m.u.map = allocate_mapping(0);
  make_value(Val::arr({2}), find_for_insert(m.u.map, &key, 1));
  ASSERT_EQ(call(f_copy, {Val::value(m)}), "");
  ASSERT_EQ(got.type, T_MAPPING);
  EXPECT_NE(got.u.map, m.u.map);
  // Had the key been copied too, it would be a different array and this lookup would miss.
  svalue_t *v = find_in_mapping(got.u.map, &key);  // found by the same key array
  ASSERT_EQ(v->type, T_ARRAY);
  EXPECT_NE(v->u.arr, find_in_mapping(m.u.map, &key)->u.arr);
  int_free_svalue(&key);
  int_free_svalue(&m);
}

TEST_F(DeepCopyTest, DepthLimitAndLoops) {
  const char *too_deep =
      "Mappings, arrays and/or classes nested too deep (100) for copy() -- possibly a reference "
      "loop; "
      "see has_cycle()\n";
  Val v100 = Val::arr({});
  // The empty array is level 1 and the loop adds 99 more, so v100 is exactly 100 deep; one more
  // wrapper makes 101 and fails.
  for (int i = 1; i < 100; i++) v100 = Val::arr({v100});
  EXPECT_EQ(call(f_copy, {v100}), "");
  EXPECT_EQ(run(f_copy, {Val::arr({v100})}), too_deep);
  // The depth starts afresh after the error.
  EXPECT_EQ(call(f_copy, {v100}), "");

  svalue_t loop = {};
  make_value(Val::arr({0}), &loop);
  assign_svalue(&loop.u.arr->item[0], &loop);
  // An array holding itself has no bottom, so the depth limit is what ends the copy.
  EXPECT_EQ(run(f_copy, {Val::value(loop)}), too_deep);
  // The slot must let go first, or the array's reference to itself would keep it allocated after
  // the free.
  assign_svalue(&loop.u.arr->item[0], &const0);
  int_free_svalue(&loop);
}

TEST_F(DeepCopyTest, EmptyArrayIsTheSharedOne) {
  ASSERT_EQ(call(f_copy, {Val::arr({})}), "");
  EXPECT_EQ(got.u.arr, &the_null_array);
}

using ClassValuesTest = EfunTest;

// For the two-member class the valid indexes are 0 and 1, so -1 and 2 test just outside both ends.
TEST_F(ClassValuesTest, AssembleAndTakeApart) {
  struct Case {
    void (*f)();
    std::vector<Val> args;
    const char *want;
  } cases[] = {
      {f_assemble_class, {Val::arr({1, "a"})}, "class( 1, \"a\" )"},
      {f_assemble_class, {Val::arr({})}, "class()"},
      {f_disassemble_class, {Val::cls({1, "a"})}, "({ 1, \"a\" })"},
      {f_disassemble_class, {Val::cls({})}, "({})"},
      {f_disassemble_class, {Val::arr({1})}, "Argument to disassemble_class() not a class.\n"},
      {f_fetch_class_member, {Val::cls({1, "a"}), 1}, "\"a\""},
      {f_fetch_class_member, {Val::cls({1, "a"}), -1}, "Class index out of bounds.\n"},
      {f_fetch_class_member, {Val::cls({1, "a"}), 2}, "Class index out of bounds.\n"},
      {f_fetch_class_member, {Val::arr({1}), 0}, "Argument to fetch_class_member() not a class.\n"},
      {f_store_class_member, {Val::cls({1, "a"}), 0, "b"}, "class( \"b\", \"a\" )"},
      {f_store_class_member, {Val::cls({1}), 1, 0}, "Class index out of bounds.\n"},
      {f_store_class_member, {7, 0, 0}, "Argument to store_class_member() not a class.\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;

  // The text "({})" cannot tell the shared empty array from a fresh one, so the pointer is
  // compared here.
  ASSERT_EQ(call(f_disassemble_class, {Val::cls({})}), "");
  EXPECT_EQ(got.u.arr, &the_null_array);
}

TEST_F(ClassValuesTest, StoreIsSeenByEveryHolder) {
  svalue_t c = {};
  make_value(Val::cls({1, 2}), &c);
  ASSERT_EQ(call(f_store_class_member, {Val::value(c), 1, "x"}), "");
  // The store works in place: the efun hands back the same class, and c sees member 1 change from
  // 2 to "x".
  EXPECT_EQ(got.u.arr, c.u.arr);
  EXPECT_EQ(show(&c), "class( 1, \"x\" )");
  int_free_svalue(&c);
}

}  // namespace
