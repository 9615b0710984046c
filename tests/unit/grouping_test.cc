/*
 * Tests the array sorting and grouping efuns by running them in the VM and comparing their results
 * as text. SetUp() assembles one program of small callbacks in bytecode and loads it as ob;
 * pointer() wraps a callback by its slot, while other cases pass its name. call() pushes the
 * arguments, runs the efun with ob as the current object and gives back the result or the error
 * message. The sort and unique_array tables also check that the global the efun works with is null
 * again, including after a callback has failed.
 */
#include "packages/core/grouping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "value_builders.h"
#include "vm/internal/base/array_ops.h"
#include "vm/internal/base/function.h"
#include "vm_test_fixture.h"

namespace {

class GroupingTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    // Set for each test, since one of them turns it off. VmTest::SetUp() has to come first.
    CONFIG_INT(CFG_SANE_SORTING) = 1;
    ProgramBuilder b("cb.c");
    b.function("cmp", 2).local(0).local(1).op(F_SUBTRACT).op(F_RETURN);   // a - b
    b.function("rcmp", 2).local(1).local(0).op(F_SUBTRACT).op(F_RETURN);  // b - a
    int x = b.string("x");
    b.function("text", 2).string(x).op(F_RETURN);  // not a number
    Code &nested = b.function("nested", 2);        // sorts another array, then a - b
    // Sorts ({3,1,2}) inside the callback and drops the result, so that an inner sort starts and
    // ends in the middle of the outer one. The comparison that follows must still serve the outer
    // sort correctly.
    nested.number(3).number(1).number(2).op(F_AGGREGATE).u16(3).op(F_CONST1).efun(EFUN_sort_array, 2);
    nested.op(F_POP_VALUE).local(0).local(1).op(F_SUBTRACT).op(F_RETURN);
    b.function("small", 1).local(0).number(3).op(F_LT).op(F_RETURN);  // x < 3
    b.function("ident", 1).local(0).op(F_RETURN);
    b.function("key").number(7).op(F_RETURN);
    // deep(x): x < 3 ? x : deep(x), so large elements fail after groups exist.
    b.function("deep", 1);
    // deep and boom are declared before their code is written because each calls itself and needs
    // its own slot number.
    b.function("boom", 2);
    Code &deep = b.spec("deep").code;
    deep.local(0).number(3).op(F_LT);
    // The jump target isn't known yet; bind() below sets it. For x = 1 the test holds and x is
    // returned, for x = 5 the branch goes to the call, which repeats with the same 5 until the
    // recursion limit.
    int big = deep.forward(F_BRANCH_WHEN_ZERO);
    deep.local(0).op(F_RETURN);
    deep.bind(big).local(0).call(b.slot("deep"), 1).op(F_RETURN);
    b.spec("boom").code.local(0).local(1).call(b.slot("boom"), 2).op(F_RETURN);
    slots = {{"cmp", b.slot("cmp")}, {"small", b.slot("small")}, {"ident", b.slot("ident")},
             {"nested", b.slot("nested")}, {"deep", b.slot("deep")}, {"boom", b.slot("boom")}};
    ob = object(b.build(), "cb");
  }

  // current_object is ob while the pointer is made, so the pointer belongs to it. The caller must
  // release the value; call() does this for its arguments. at() throws for a name that isn't in
  // slots.
  svalue_t pointer(const char *fn) {
    current_object = ob;
    svalue_t v = {T_FUNCTION, 0, {}};
    v.u.fp = make_lfun_funp(slots.at(fn), nullptr);
    current_object = nullptr;
    return v;
  }

  // Calls efun with the arguments (released afterwards) as ob would; the
  // text of the result or "error: " and the message.
  std::string call(void (*efun)(), std::vector<svalue_t> args) {
    // The arguments are released here after success and after an error, so the values in a row are
    // used up by one call and can't be passed again.
    std::string out;
    std::string err = catch_lpc_error([&] {
      for (svalue_t &a : args) push_svalue(&a);
      // Tells the efun how many arguments it got, which varies between the rows.
      st_num_arg = static_cast<int>(args.size());
      current_object = ob;
      efun();
      current_object = nullptr;
      out = text(sp);
      pop_stack();
    });
    // An error leaves the lambda before its own reset, so current_object is cleared again here.
    current_object = nullptr;
    for (svalue_t &a : args) int_free_svalue(&a);
    return err.empty() ? out : "error: " + err;
  }

  object_t *ob = nullptr;
  std::map<std::string, int> slots;
};

// Builds a new array each time, since call() releases the one it is given.
svalue_t three_one_two() { return arr({num(3), num(1), num(2)}); }

TEST_F(GroupingTest, SortArrayOrders) {
  struct Row {
    const char *what;
    std::vector<svalue_t> args;
    const char *want;
  };
  // The direction is the low half of the number: 0x1FFFFFFFF keeps 0xFFFFFFFF, which is -1 and
  // sorts downwards, and 0x100000000 keeps 0, which sorts upwards. Where the callback gives no
  // number or doesn't exist, the elements stay in input order.
  std::vector<Row> rows = {
      {"ascending", {three_one_two(), num(1)}, "({1,2,3})"},
      {"descending", {three_one_two(), num(-1)}, "({3,2,1})"},
      {"zero ascends", {three_one_two(), num(0)}, "({1,2,3})"},
      {"only the low 32 bits count", {three_one_two(), num(0x1FFFFFFFFLL)}, "({3,2,1})"},
      {"", {three_one_two(), num(0x100000000LL)}, "({1,2,3})"},
      {"empty", {arr({}), num(1)}, "({})"},
      {"function pointer", {three_one_two(), pointer("cmp")}, "({1,2,3})"},
      {"by name", {three_one_two(), shared("rcmp")}, "({3,2,1})"},
      {"by name in a named object", {three_one_two(), shared("cmp"), object_value(ob)}, "({1,2,3})"},
      {"non-number result: all equal", {three_one_two(), shared("text")}, "({3,1,2})"},
      {"missing function: all equal", {three_one_two(), shared("missing")}, "({3,1,2})"},
      {"nested sort inside the callback", {three_one_two(), pointer("nested")}, "({1,2,3})"},
      {"mixed kinds", {arr({str("b"), num(1), str("a")}), num(1)},
       "error: built-in sort_array() can only handle homogeneous arrays of strings/ints/floats/arrays\n"},
      {"error inside the callback", {three_one_two(), pointer("boom")}, "error: Too deep recursion.\n"},
  };
  for (Row &r : rows) {
    EXPECT_EQ(call(f_sort_array, r.args), r.want) << r.what;
    EXPECT_EQ(sort_array_ftc, nullptr) << r.what;
  }
}

TEST_F(GroupingTest, SortArrayWithoutSaneSorting) {
  // SetUp() turns the setting on again for the next test. The input has 3 twice, so equal elements
  // must both survive.
  CONFIG_INT(CFG_SANE_SORTING) = 0;
  EXPECT_EQ(call(f_sort_array, {arr({num(5), num(3), num(9), num(1), num(3)}), pointer("cmp")}), "({1,3,3,5,9})");
  EXPECT_EQ(call(f_sort_array, {arr({num(5)}), pointer("cmp")}), "({5})");
  EXPECT_EQ(call(f_sort_array, {three_one_two(), pointer("boom")}), "error: Too deep recursion.\n");
}

TEST_F(GroupingTest, SortArrayLeavesItsArgumentAloneButDestructedObjects) {
  object_t *gone = object(plain_program("g.c"), "gone");
  svalue_t a = arr({num(3), object_value(gone)});
  gone->flags |= O_DESTRUCTED;
  svalue_t held = a;
  // The second reference keeps the array alive after call() releases its own, so the original can
  // be inspected. Its order is unchanged, but the destructed object reads as 0 there too.
  a.u.arr->ref++;
  EXPECT_EQ(call(f_sort_array, {a, num(1)}), "({0,3})");
  EXPECT_EQ(take_text(held), "({3,0})");
}

TEST_F(GroupingTest, UniqueArray) {
  // k1 and k2 share ob's program and so have key(); none has a program without it.
  object_t *k1 = object(ob->prog, "k1"), *k2 = object(ob->prog, "k2");
  object_t *none = object(plain_program("none.c"), "none");
  struct Row {
    const char *what;
    std::vector<svalue_t> args;
    const char *want;
  };
  // small gives 1 for 1 and 2, and 0 for 3 and 4. With -1 as the skip value, ({4,1,3,2}) has the
  // keys 0, 1, 0, 1, and the group of 4 comes first because 4 does. Without a skip value the 0
  // group is dropped.
  std::vector<Row> rows = {
      {"zero keys left out by default", {arr({num(1), num(2), num(3), num(4)}), pointer("small")}, "({({1,2})})"},
      {"skip -1 keeps them, groups by first member",
       {arr({num(4), num(1), num(3), num(2)}), pointer("small"), num(-1)},
       "({({4,3}),({1,2})})"},
      {"equal strings of both kinds", {arr({str("a"), shared("b"), shared("a")}), pointer("ident"), num(-1)},
       "({({\"a\",\"a\"}),({\"b\"})})"},
      {"by name: objects with the function only",
       {arr({object_value(k1), num(5), object_value(none), object_value(k2)}), shared("key")},
       "({({ob:k1,ob:k2})})"},
      {"empty", {arr({}), pointer("small")}, "({})"},
      {"error in the key function", {arr({num(1), num(2), num(5)}), pointer("deep")},
       "error: Too deep recursion.\n"},
  };
  for (Row &r : rows) {
    EXPECT_EQ(call(f_unique_array, r.args), r.want) << r.what;
    // The failing row gets keys for 1 and 2 before 5 raises the error, so groups already exist
    // that have to be cleaned up.
    EXPECT_EQ(g_u_list, nullptr) << r.what;
  }
}

TEST_F(GroupingTest, UniqueMappingGroupsEqualKeysOnly) {
  // Two different texts in one bucket of the string table share a rank.
  std::string first, second;
  std::map<uint32_t, std::string> seen;
  for (int i = 0; second.empty(); i++) {
    std::string s = "s" + std::to_string(i);
    svalue_t v = shared(s.c_str());
    // The hash is read before the string is released, as it is stored in the string's own block.
    uint32_t bucket = SHARED_BLOCK(v.u.string)->hash;
    int_free_svalue(&v);
    auto hit = seen.find(bucket);
    if (hit == seen.end()) {
      seen[bucket] = s;
    } else {
      first = hit->second;
      second = s;
    }
  }
  std::string collide_want =
      "([\"" + first + "\":({\"" + first + "\",\"" + first + "\"}),\"" + second + "\":({\"" + second + "\"})])";

  struct Row {
    const char *what;
    std::vector<svalue_t> args;
    std::string want;
  };
  // Members come out in reverse: 1 to 4 under small give ({4,3}) for 0 and ({2,1}) for 1. With the
  // extra argument 2, cmp computes 1 - 2 = -1 and 2 - 2 = 0.
  std::vector<Row> rows = {
      {"groups in reverse input order", {arr({num(1), num(2), num(3), num(4)}), pointer("small")},
       "([0:({4,3}),1:({2,1})])"},
      {"texts that share a rank stay apart",
       {arr({str(first.c_str()), shared(second.c_str()), shared(first.c_str())}), pointer("ident")}, collide_want},
      {"the two float zeros are one key", {arr({real(0.0), real(-0.0), num(1)}), pointer("ident")},
       "([-0:({-0,0}),1:({1})])"},
      {"missing function: every result 0", {arr({num(1), num(2)}), shared("missing")}, "([0:({2,1})])"},
      {"extra arguments reach the callback", {arr({num(1), num(2)}), shared("cmp"), object_value(ob), num(2)},
       "([-1:({1}),0:({2})])"},
      {"empty", {arr({}), pointer("small")}, "([])"},
      {"error in the callback", {arr({num(1), num(2), num(5)}), pointer("deep")}, "error: Too deep recursion.\n"},
  };
  for (Row &r : rows) EXPECT_EQ(call(f_unique_mapping, r.args), r.want) << r.what;
}

}  // namespace
