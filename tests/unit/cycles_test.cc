/*
 * Builds arrays, mappings, classes and function pointers that contain themselves and checks how
 * f_has_cycle, f_find_cycles and f_break_cycles report and cut the loops. The values are put
 * together by hand, so reference counts matter: assign_svalue adds a reference, while a plain
 * struct copy does not. Each loop is broken before the test drops its last reference, because
 * counted values that hold each other would otherwise never reach zero. Results are compared as
 * text, and several tests then look at the counts to see what the cut left behind.
 */
#include "efun_test_support.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/mapping.h"

namespace {

// The builders return a value that owns one reference, which the caller must release with
// int_free_svalue or move into another slot.
class CyclesTest : public EfunTest {
 protected:
  // has_cycle, find_cycles and break_cycles of v, which keeps its reference.
  std::string has(const svalue_t &v) { return run(f_has_cycle, {Val::value(v)}); }
  std::string find(const svalue_t &v) { return run(f_find_cycles, {Val::value(v)}); }
  std::string brk(const svalue_t &v) { return run(f_break_cycles, {Val::value(v)}); }

  static svalue_t array_of(int n) {
    svalue_t v = {T_ARRAY, 0, {}};
    v.u.arr = allocate_array(n);
    return v;
  }
  static svalue_t mapping() {
    svalue_t v = {T_MAPPING, 0, {}};
    v.u.map = allocate_mapping(0);
    return v;
  }
  static svalue_t str(const char *s) {
    svalue_t v = {T_STRING, STRING_SHARED, {}};
    v.u.string = make_shared_string(s);
    return v;
  }
};

TEST_F(CyclesTest, ArrayHoldingItself) {
  svalue_t a = array_of(3);
  // The count goes from 1 to 2 here; breaking the loop zeroes slot 1 and brings it back to 1.
  assign_svalue(&a.u.arr->item[1], &a);
  EXPECT_EQ(has(a), "1");
  EXPECT_EQ(find(a), "({ \"[1]\" })");
  EXPECT_EQ(brk(a), "1");
  EXPECT_EQ(show(&a), "({ 0, 0, 0 })");
  EXPECT_EQ(has(a), "0");
  EXPECT_EQ(a.u.arr->ref, 1u) << "the loop's reference is gone";
  int_free_svalue(&a);
}

TEST_F(CyclesTest, MappingValueAndKeyLoops) {
  svalue_t m = mapping(), k = str("a");
  assign_svalue(find_for_insert(m.u.map, &k, 0), &m);
  EXPECT_EQ(find(m), "({ \"[\"a\"]\" })");
  EXPECT_EQ(brk(m), "1");
  EXPECT_EQ(has(m), "0");
  // A loop through a value costs only the value: the entry for "a" stays, so the count is still 1.
  EXPECT_EQ(MAP_COUNT(m.u.map), 1u);
  int_free_svalue(&m);

  // A mapping used as one of its own keys: the entry is removed.
  m = mapping();
  find_for_insert(m.u.map, &m, 0)->u.number = 5;
  find_for_insert(m.u.map, &k, 0)->u.number = 6;
  EXPECT_EQ(find(m), "({ \"[key <mapping>]\" })");
  EXPECT_EQ(brk(m), "1");
  // Two entries went in; the one keyed by the mapping is gone and "a" still finds 6.
  EXPECT_EQ(MAP_COUNT(m.u.map), 1u);
  EXPECT_EQ(find_in_mapping(m.u.map, &k)->u.number, 6);
  EXPECT_EQ(m.u.map->ref, 1u);
  int_free_svalue(&m);
  int_free_svalue(&k);
}

TEST_F(CyclesTest, LongStringKeysAreCutInPaths) {
  svalue_t m = mapping();
  // 31 ASCII bytes then a two-byte character: cut before it, not inside.
  std::string key = std::string(31, 'k') + "\xc3\xa9" + "tail";
  svalue_t k = str(key.c_str());
  assign_svalue(find_for_insert(m.u.map, &k, 0), &m);
  // Of the 37 key bytes the path shows just the 31 k's, with no mark for the cut.
  EXPECT_EQ(find(m), "({ \"[\"" + std::string(31, 'k') + "\"]\" })");
  brk(m);
  int_free_svalue(&m);
  int_free_svalue(&k);
}

TEST_F(CyclesTest, FunctionWhoseBoundArgumentsHoldIt) {
  ProgramBuilder b("fp.c");
  b.function("f", 1).op(F_RETURN_ZERO);
  object_t *ob = object(b.build(), "fp_owner");
  svalue_t args = array_of(2);
  current_object = ob;
  svalue_t f = {T_FUNCTION, 0, {}};
  f.u.fp = make_lfun_funp(0, &args);
  current_object = nullptr;
  assign_svalue(&args.u.arr->item[0], &f);
  // From here the function alone holds the argument array, and slot 0 of that array leads back to
  // the function.
  int_free_svalue(&args);

  EXPECT_EQ(find(f), "({ \"(args)[0]\" })");
  EXPECT_EQ(brk(f), "1");
  ASSERT_NE(f.u.fp->hdr.args, nullptr);
  EXPECT_EQ(f.u.fp->hdr.args->size, 2);
  EXPECT_EQ(has(f), "0");
  EXPECT_EQ(f.u.fp->hdr.ref, 1u);

  // An array whose function's bound arguments are the array itself: the
  // arguments are replaced by zeros of the same count.
  svalue_t a = array_of(1);
  current_object = ob;
  svalue_t g = {T_FUNCTION, 0, {}};
  g.u.fp = make_lfun_funp(0, &a);
  current_object = nullptr;
  assign_svalue(&a.u.arr->item[0], &g);
  int_free_svalue(&g);
  EXPECT_EQ(find(a), "({ \"[0](args)\" })");
  EXPECT_EQ(brk(a), "1");
  EXPECT_EQ(has(a), "0");
  EXPECT_EQ(a.u.arr->ref, 1u);
  int_free_svalue(&a);
  int_free_svalue(&f);
}

TEST_F(CyclesTest, MutualAndSharedStructures) {
  svalue_t a = array_of(1), b = array_of(1);
  assign_svalue(&a.u.arr->item[0], &b);
  assign_svalue(&b.u.arr->item[0], &a);
  // Slot 0 of a leads to b and slot 0 of b back to a, hence two steps in the path but one link to
  // cut.
  EXPECT_EQ(find(a), "({ \"[0][0]\" })");
  EXPECT_EQ(brk(a), "1");
  int_free_svalue(&b);
  int_free_svalue(&a);

  // The same array twice, no loop.
  svalue_t outer = array_of(2), inner = array_of(1);
  assign_svalue(&outer.u.arr->item[0], &inner);
  assign_svalue(&outer.u.arr->item[1], &inner);
  // Two paths to one array are no loop; a walk that merely remembered visited arrays would wrongly
  // report one.
  EXPECT_EQ(has(outer), "0");
  EXPECT_EQ(find(outer), "({})");
  int_free_svalue(&inner);
  int_free_svalue(&outer);
}

TEST_F(CyclesTest, ClassMembersAndScalars) {
  svalue_t c = {T_CLASS, 0, {}};
  c.u.arr = allocate_class(2);
  assign_svalue(&c.u.arr->item[1], &c);
  EXPECT_EQ(find(c), "({ \".1\" })");
  EXPECT_EQ(brk(c), "1");
  int_free_svalue(&c);

  for (const Val &v : {Val(3), Val("text"), Val(1.5)}) {
    EXPECT_EQ(run(f_has_cycle, {v}), "0");
    EXPECT_EQ(run(f_find_cycles, {v}), "({})");
    EXPECT_EQ(run(f_break_cycles, {v}), "0");
  }
}

TEST_F(CyclesTest, DeepDataWalksWithoutNativeRecursion) {
  svalue_t top = array_of(1);
  // An uncounted copy that steps down to the innermost array, so it must not be freed itself.
  svalue_t cur = top;
  for (int i = 0; i < 100000; i++) {
    svalue_t next = array_of(1);
    cur.u.arr->item[0] = next;  // the new array's reference moves into the slot
    cur = next;
  }
  EXPECT_EQ(has(top), "0");
  // Closes the loop from the last of 100001 arrays, so the walk must follow the whole chain to
  // find it.
  assign_svalue(&cur.u.arr->item[0], &top);
  EXPECT_EQ(has(top), "1");
  EXPECT_EQ(brk(top), "1");
  int_free_svalue(&top);
}

}  // namespace
