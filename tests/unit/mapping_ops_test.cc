/*
 * Checks the mapping operations by calling their C++ functions directly on small hand-built values
 * and comparing the printed text of the result or of the error. The fixture compiles two tiny
 * callbacks, and its run() lays a mapping and a callback on the VM stack for map_mapping and
 * filter_mapping; the other tests call their function with no stack set-up. Each test frees the
 * operands it built, so a wrong count would show as a leak or a double release. The size limit is
 * a global setting, lowered only after the operands and results that need more room exist.
 */
#include "vm/internal/base/mapping_ops.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "value_builders.h"
#include "vm/internal/base/function.h"
#include "vm_test_fixture.h"

namespace {

class MappingOpsTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    // Both callbacks read only local 1, the value; local 0 is the key. For v = 5, twice pushes 5
    // and 5, F_ADD leaves 10 and F_RETURN hands it back.
    ProgramBuilder b("cb.c");
    b.function("twice", 2).local(1).local(1).op(F_ADD).op(F_RETURN);  // twice(k, v): v + v
    b.function("value", 2).local(1).op(F_RETURN);                     // value(k, v): v
    prog = b.build();
    ob = object(prog, "cb");
    twice = b.slot("twice");
  }

  svalue_t name(const char *fn) { return shared(fn); }
  // The pointer is made while ob is current_object, so ob is its owner. The reference returned is
  // the one run() frees, so a pointer serves a single run.
  svalue_t pointer(int slot) {
    current_object = ob;
    svalue_t v = {T_FUNCTION, 0, {}};
    v.u.fp = make_lfun_funp(slot, nullptr);
    current_object = nullptr;
    return v;
  }

  // Runs map_mapping or filter_mapping the way the efun does: mapping and
  // callback on the stack, current_object the callback's owner.  The text
  // of the result, or of the error.
  std::string run(void (*efun)(svalue_t *, int), svalue_t m, svalue_t callback) {
    std::string out;
    // The pushes take counts of their own: the mapping stays with the caller, while the callback's
    // original count is dropped below whether or not the efun fails. The efun leaves one result in
    // place of its two arguments, hence the single pop.
    std::string err = catch_lpc_error([&] {
      push_svalue(&m);
      push_svalue(&callback);
      current_object = ob;
      st_num_arg = 2;
      efun(sp - 1, 2);
      current_object = nullptr;
      out = text(sp);
      pop_stack();
    });
    // An error leaves the lambda before its own reset, so current_object is cleared again here.
    current_object = nullptr;
    int_free_svalue(&callback);
    return err.empty() ? out : "error: " + err;
  }

  program_t *prog = nullptr;
  object_t *ob = nullptr;
  int twice = 0;
};

TEST_F(MappingOpsTest, LiteralLaterPairsWin) {
  // Keys 1 and "k" each come twice, "k" once from str() and once from shared(). Both spellings
  // must meet in one entry, leaving two entries with the later values 20 and "v".
  svalue_t vals[] = {num(1), num(10), str("k"), num(5), num(1), num(20), shared("k"), str("v")};
  mapping_t *m = load_mapping_from_aggregate(vals, 8);
  EXPECT_EQ(take_text(mapping_value(m)), "([\"k\":\"v\",1:20])");
  // The first call has already consumed the values; a count of 0 takes no pairs from them.
  EXPECT_EQ(take_text(mapping_value(load_mapping_from_aggregate(vals, 0))), "([])");

  // Over the size limit: every stack value is released once, nothing leaks.
  CONFIG_INT(CFG_MAX_MAPPING_SIZE) = 1;
  svalue_t over[] = {str("a"), str("x"), str("b"), str("y"), str("c"), str("z")};
  EXPECT_EQ(catch_lpc_error([&] { load_mapping_from_aggregate(over, 6); }),
            "Mapping exceeded maximum allowed size of 1.\n");
}

TEST_F(MappingOpsTest, AdditionRightOperandWins) {
  struct Row {
    std::function<svalue_t()> a, b;
    const char *want;
  };
  // Key 1 conflicts with equal sizes, a larger left side and a larger right side, and 20 must win
  // in each. The last two rows have an empty operand.
  const Row rows[] = {
      {[] { return map({{num(1), num(10)}}); }, [] { return map({{num(1), num(20)}}); }, "([1:20])"},
      {[] { return map({{num(1), num(10)}, {num(2), num(30)}}); }, [] { return map({{num(1), num(20)}}); },
       "([1:20,2:30])"},
      {[] { return map({{num(1), num(10)}}); }, [] { return map({{num(1), num(20)}, {num(3), num(40)}}); },
       "([1:20,3:40])"},
      {[] { return map({}); }, [] { return map({{str("a"), num(1)}}); }, "([\"a\":1])"},
      {[] { return map({{str("a"), num(1)}}); }, [] { return map({}); }, "([\"a\":1])"},
  };
  for (const Row &r : rows) {
    svalue_t a = r.a(), b = r.b();
    std::string before = text(a) + text(b);
    EXPECT_EQ(take_text(mapping_value(add_mapping(a.u.map, b.u.map))), r.want);
    EXPECT_EQ(text(a) + text(b), before) << "operands unchanged";
    int_free_svalue(&a);
    int_free_svalue(&b);
  }

  // Two entries plus one new key make 3, over the limit of 2. The second pass swaps the operands,
  // so the larger mapping is tried on both sides.
  CONFIG_INT(CFG_MAX_MAPPING_SIZE) = 2;
  for (int larger_left = 0; larger_left < 2; larger_left++) {
    svalue_t a = map({{num(1), num(1)}, {num(2), num(2)}}), b = map({{num(3), num(3)}});
    if (larger_left) std::swap(a, b);
    EXPECT_EQ(catch_lpc_error([&] { add_mapping(a.u.map, b.u.map); }),
              "Mapping exceeded maximum allowed size of 2.\n");
    int_free_svalue(&a);
    int_free_svalue(&b);
  }
}

TEST_F(MappingOpsTest, InPlaceAddition) {
  svalue_t target = map({{num(1), num(10)}});
  svalue_t source = map({{num(1), num(11)}, {num(2), str("two")}});
  add_to_mapping(target.u.map, source.u.map, 0);
  EXPECT_EQ(text(target), "([1:11,2:\"two\"])");
  EXPECT_EQ(text(source), "([1:11,2:\"two\"])");

  // Without the flag a target over the limit keeps what was added; with it
  // the target loses the caller's reference.
  CONFIG_INT(CFG_MAX_MAPPING_SIZE) = 3;
  // The target holds 2 entries and the limit is 3, so one of the two new keys fits and the other
  // raises the error.
  svalue_t more = map({{num(3), num(3)}, {num(4), num(4)}});
  EXPECT_EQ(catch_lpc_error([&] { add_to_mapping(target.u.map, more.u.map, 0); }),
            "Mapping exceeded maximum allowed size of 3.\n");
  EXPECT_EQ(MAP_COUNT(target.u.map), 3u);
  // A second holder is simulated: the flagged call drops one reference, leaving 1 for the checks
  // and the final free. Starting from 1, the mapping would be freed inside the call and then read.
  target.u.map->ref = 2;
  EXPECT_EQ(catch_lpc_error([&] { add_to_mapping(target.u.map, more.u.map, 1); }),
            "Mapping exceeded maximum allowed size of 3.\n");
  EXPECT_EQ(target.u.map->ref, 1u);
  int_free_svalue(&target);
  int_free_svalue(&source);
  int_free_svalue(&more);
}

TEST_F(MappingOpsTest, Composition) {
  auto m1 = [] { return map({{num(1), num(5)}, {num(2), num(6)}, {num(3), num(7)}, {num(4), str("s")}}); };
  // Each value of the left mapping is looked up as a key here: 1 goes to 5 and on to 10, 3 to 7
  // and 30, 4 to "s" and 50. Key 2 leads to 6, which is absent, so its entry is dropped.
  svalue_t m2 = map({{num(5), num(10)}, {num(7), num(30)}, {shared("s"), num(50)}});

  svalue_t a = m1();
  mapping_t *product = compose_mapping(a.u.map, m2.u.map, 1);
  EXPECT_EQ(take_text(mapping_value(product)), "([1:10,3:30,4:50])");
  EXPECT_EQ(text(a), "([1:5,2:6,3:7,4:\"s\"])");

  // With flag 0 the left mapping is rewritten and returned itself, without another reference, so
  // it is freed once.
  EXPECT_EQ(compose_mapping(a.u.map, m2.u.map, 0), a.u.map);
  EXPECT_EQ(text(a), "([1:10,3:30,4:50])");
  int_free_svalue(&a);
  int_free_svalue(&m2);
}

TEST_F(MappingOpsTest, KeysAndValuesMatch) {
  object_t *gone = object(plain_program("g.c"), "gone");
  svalue_t m = map({{num(1), num(10)}, {str("a"), object_value(gone)}, {num(3), num(30)}});
  gone->flags |= O_DESTRUCTED;
  array_t *k = mapping_indices(m.u.map), *v = mapping_values(m.u.map);
  ASSERT_EQ(k->size, 3);
  for (int i = 0; i < 3; i++) {
    // The order of entries is not assumed: each listed key is looked up again, and the value at
    // the same index must belong to it.
    svalue_t *stored = find_in_mapping(m.u.map, &k->item[i]);
    // A destructed object reads as 0; anything else is the stored value.
    if (stored->type == T_OBJECT)
      EXPECT_EQ(text(&v->item[i]), "0");
    else
      EXPECT_EQ(text(&v->item[i]), text(stored));
  }
  free_array(k);
  free_array(v);
  int_free_svalue(&m);
  mapping_t *empty = allocate_mapping(0);
  EXPECT_EQ(mapping_indices(empty), &the_null_array);
  free_mapping(empty);
}

TEST_F(MappingOpsTest, MapReplacesValuesOfAPrivateCopy) {
  svalue_t m = map({{num(1), num(2)}, {str("a"), num(5)}});
  EXPECT_EQ(run(map_mapping, m, pointer(twice)), "([\"a\":10,1:4])");
  EXPECT_EQ(run(map_mapping, m, name("twice")), "([\"a\":10,1:4])");
  // The caller's mapping was shared with the stack, so it stays.
  EXPECT_EQ(text(m), "([\"a\":5,1:2])");
  // A function the object lacks leaves every value.
  EXPECT_EQ(run(map_mapping, m, name("missing")), "([\"a\":5,1:2])");
  int_free_svalue(&m);
}

TEST_F(MappingOpsTest, FilterKeepsAnythingButZero) {
  // Only the integer 0 counts as false, so keys 1 and 6 go, while 0.0, "" and an empty array stay.
  // The 2:0 in the expected text is the float.
  svalue_t m = map({{num(1), num(0)}, {num(2), real(0.0)}, {num(3), str("")}, {num(4), num(7)},
                    {num(5), arr({})}, {num(6), num(0)}});
  EXPECT_EQ(run(filter_mapping, m, name("value")), "([2:0,3:\"\",4:7,5:({})])");
  EXPECT_EQ(run(filter_mapping, m, name("missing")), "([])");
  EXPECT_EQ(MAP_COUNT(m.u.map), 6u);

  // The limit applies to the four entries kept; the source already holds six.
  CONFIG_INT(CFG_MAX_MAPPING_SIZE) = 2;
  EXPECT_EQ(run(filter_mapping, m, name("value")), "error: Mapping exceeded maximum allowed size of 2.\n");
  int_free_svalue(&m);
}

TEST_F(MappingOpsTest, CallbackOnDestructedObject) {
  svalue_t m = map({{num(1), num(2)}});
  std::string err = catch_lpc_error([&] {
    push_svalue(&m);
    // The callback is moved onto the stack by plain assignment, so the stack owns its only count
    // and the test does not free it.
    svalue_t cb = name("twice");
    *++sp = cb;
    current_object = ob;
    st_num_arg = 2;
    // The flag is raised after the arguments are in place, so map_mapping meets an owner that is
    // already destructed. It is lowered afterwards because ob was never really destroyed.
    ob->flags |= O_DESTRUCTED;
    map_mapping(sp - 1, 2);
  });
  ob->flags &= ~O_DESTRUCTED;
  current_object = nullptr;
  EXPECT_EQ(err, "Object destructed during efun callback.\n");
  int_free_svalue(&m);
}

TEST_F(MappingOpsTest, StringKeyFillers) {
  mapping_t *m = allocate_mapping(0);
  add_mapping_pair(m, "n", 1);
  add_mapping_pair(m, "n", 2);
  add_mapping_string(m, "s", "text");
  // The mapping takes over this string, so the test must not free it.
  char *owned = string_copy("mine");
  add_mapping_malloced_string(m, "m", owned);
  *insert_in_mapping(m, "x") = num(9);
  EXPECT_EQ(take_text(mapping_value(m)), "([\"m\":\"mine\",\"n\":2,\"s\":\"text\",\"x\":9])");

  // A store over the size limit releases the string it was handed.
  CONFIG_INT(CFG_MAX_MAPPING_SIZE) = 0;
  mapping_t *full = allocate_mapping(0);
  char *lost = string_copy("lost");
  EXPECT_EQ(catch_lpc_error([&] { add_mapping_malloced_string(full, "k", lost); }),
            "Mapping exceeded maximum allowed size of 0.\n");
  free_mapping(full);
}

TEST_F(MappingOpsTest, CopyingEntriesThroughACopier) {
  svalue_t src = map({{num(1), arr({num(1)})}, {str("k"), num(2)}});
  mapping_t *dst = allocate_mapping(0);
  // The target slot holds no value yet, so the copier writes it without freeing anything first.
  copy_mapping_entries(src.u.map, dst, [](const svalue_t *from, svalue_t *to) {
    if (from->type == T_ARRAY)
      *to = array_value(copy_array(from->u.arr));
    else
      assign_svalue_no_free(to, from);
  });
  EXPECT_EQ(text(mapping_value(dst)), "([\"k\":2,1:({1})])");
  // Equal text would not tell a shared array from a copied one, so the two pointers are compared.
  EXPECT_NE(find_in_mapping(dst, &const1)->u.arr, find_in_mapping(src.u.map, &const1)->u.arr);
  free_mapping(dst);
  int_free_svalue(&src);
}

}  // namespace
