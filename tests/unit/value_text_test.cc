/*
 * Checks the exact text svalue_to_string writes for values, including size comments, indentation
 * and the cut at deep nesting. The fixture's builders make values that own their contents, and its
 * text method renders one, releases it and returns the result, so a value can be rendered that way
 * only once. Where a value must survive rendering, a test adds a count first or calls
 * svalue_to_string directly. Function pointers are made while current_object is set to the test
 * object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/internal/outbuf.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/class.h"
#include "vm/internal/base/debug.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/mapping.h"
#include "test_support.h"
#include "vm_test_fixture.h"

namespace {

class ValueTextTest : public VmTest {
 protected:
  // The text of v (released afterwards) at the given indent.
  std::string text(svalue_t v, int indent = 0) {
    outbuffer_t out = {};
    svalue_to_string(&v, &out, indent, 0, 0);
    // The buffer stays null when nothing was written, which reads as empty text.
    std::string s = out.buffer ? out.buffer : "";
    if (out.buffer) free_malloc_string(out.buffer);
    int_free_svalue(&v);
    return s;
  }
  static svalue_t num(LPC_INT n) {
    svalue_t v = {T_NUMBER, 0, {}};
    v.u.number = n;
    return v;
  }
  static svalue_t str(const char *s) {
    svalue_t v = {T_STRING, STRING_MALLOC, {}};
    v.u.string = string_copy(s);
    return v;
  }
  // Items are copied in without adding counts, so the array takes them over and callers must not
  // release them.
  static svalue_t arr(std::initializer_list<svalue_t> items) {
    svalue_t v = {T_ARRAY, 0, {}};
    v.u.arr = allocate_empty_array(static_cast<int>(items.size()));
    int i = 0;
    for (const svalue_t &item : items) v.u.arr->item[i++] = item;
    return v;
  }
};

TEST_F(ValueTextTest, ScalarsAndContainers) {
  svalue_t real = {T_REAL, 0, {}};
  real.u.real = 1.5;
  svalue_t freed = num(7);
  // The extra type bit must not hide the number: the row still expects 7.
  freed.type |= T_FREED;
  svalue_t cls = {T_CLASS, 0, {}};
  cls.u.arr = allocate_class(1);
  svalue_t buf = {T_BUFFER, 0, {}};
  buf.u.buf = allocate_buffer(2);
  buf.u.buf->item[0] = 0;
  buf.u.buf->item[1] = 0xff;
  svalue_t one_byte = {T_BUFFER, 0, {}};
  one_byte.u.buf = allocate_buffer(1);
  one_byte.u.buf->item[0] = 5;
  svalue_t empty_buf = {T_BUFFER, 0, {}};
  empty_buf.u.buf = allocate_buffer(0);
  svalue_t map = {T_MAPPING, 0, {}};
  map.u.map = allocate_mapping(1);
  svalue_t key = str("a");
  *find_for_insert(map.u.map, &key, 0) = num(1);
  // Gives up the test's own count on the key; the mapping keeps "a" for the row that prints it.
  int_free_svalue(&key);
  svalue_t empty_map = {T_MAPPING, 0, {}};
  empty_map.u.map = allocate_mapping(0);
  svalue_t invalid = {T_INVALID, 0, {}};
  svalue_t byte_lvalue = {T_LVALUE_BYTE, 0, {}};

  struct Row {
    svalue_t value;
    const char *text;
  };
  // Quotes and newlines inside strings are written unescaped. Each level indents by two, and the
  // last array element has no comma while each mapping pair has one.
  const Row rows[] = {
      {num(-12), "-12"},
      {real, "1.500000"},
      {str("say \"hi\"\n"), "\"say \"hi\"\n\""},
      {freed, "7"},
      {arr({}), "({ })"},
      {arr({num(1), num(2)}), "({ /* sizeof() == 2 */\n  1,\n  2\n})"},
      {arr({arr({num(1)})}), "({ /* sizeof() == 1 */\n  ({ /* sizeof() == 1 */\n    1\n  })\n})"},
      {map, "([ /* sizeof() == 1 */\n  \"a\" : 1,\n])"},
      {empty_map, "([ ])"},
      {cls, "CLASS( 1 element\n  0\n )"},
      {buf, "BUFFER ( /* sizeof() == 2 */\n  0x0,\n  0xff\n)"},
      {one_byte, "BUFFER ( /* sizeof() == 1 */\n  0x5\n)"},
      {empty_buf, "BUFFER ( )"},
      {invalid, "T_INVALID"},
      {byte_lvalue, "!ERROR: GARBAGE SVALUE: 400!"},
  };
  for (const Row &row : rows) EXPECT_EQ(text(row.value), row.text);
}

TEST_F(ValueTextTest, DeepNestingIsCutShort) {
  svalue_t v = num(1);
  for (int i = 0; i < 12; i++) v = arr({v});
  std::string s = text(v);
  EXPECT_NE(s.find("..."), std::string::npos);
  EXPECT_EQ(s.find("...,"), std::string::npos) << "no separator after the cut";
  EXPECT_EQ(s.find(" 1\n"), std::string::npos) << "the innermost value is not written";
}

TEST_F(ValueTextTest, ObjectsFunctionsAndLvalues) {
  ProgramBuilder b("obj/thing.c");
  b.function("f", 2).op(F_RETURN_ZERO);
  object_t *ob = object(b.build(), "obj/thing");

  svalue_t obv = {T_OBJECT, 0, {}};
  obv.u.ob = ob;
  // The text method releases one count, so one is added to leave the object alive for the fixture.
  ob->ref++;
  EXPECT_EQ(text(obv), "/obj/thing");

  current_object = ob;
  svalue_t fp = {T_FUNCTION, 0, {}};
  fp.u.fp = make_efun_funp(EFUN_write, nullptr);
  EXPECT_EQ(text(fp), "(: write :)");
  svalue_t bound = arr({num(1), num(2)});
  fp.u.fp = make_lfun_funp(0, &bound);
  // Released before printing, so the 1 and 2 in the text come from the pointer's own hold on the
  // arguments.
  int_free_svalue(&bound);
  EXPECT_EQ(text(fp), "(: f, 1, 2 :)");
  fp.u.fp = make_simul_funp(3, nullptr);
  EXPECT_EQ(text(fp), "(: <removed simul_efun> :)");
  current_object = nullptr;

  svalue_t target = num(5);
  svalue_t lv = {T_LVALUE, 0, {}};
  lv.u.lvalue = &target;
  EXPECT_EQ(text(lv), "lvalue:   5");

  ob->flags |= O_DESTRUCTED;
  obv.u.ob = ob;
  ob->ref++;
  EXPECT_EQ(text(obv), "0");
  // Cleared so that TearDown destructs an ordinary object.
  ob->flags &= ~O_DESTRUCTED;
}

// A mapping is written from counted copies of its pairs, taken before the
// first is written.  A count refused partway (the value at its top) releases
// the copies taken before it; wherever the refused value comes in the bucket
// order, every other value keeps the one count the mapping holds.
TEST_F(ValueTextTest, ARefusedCountInAMappingKeepsNoCopyOfThePairs) {
  svalue_t map = {T_MAPPING, 0, {}};
  map.u.map = allocate_mapping(15);
  std::vector<array_t *> values;
  for (LPC_INT i = 0; i < 15; i++) {
    svalue_t key = num(i);
    svalue_t *slot = find_for_insert(map.u.map, &key, 0);
    *slot = arr({num(i)});
    // These pointers are borrowed: the mapping holds the single count of each array.
    values.push_back(slot->u.arr);
  }
  for (array_t *refused : values) {
    // The highest 32-bit count, where one more would wrap to 0. Each array takes a turn, so the
    // refusal falls at every position in the bucket order.
    refused->ref = 0xFFFFFFFFu;
    outbuffer_owner_t out;
    EXPECT_EQ(catch_lpc_error([&] { svalue_to_string(&map, &out.out, 0, 0, 0); }),
              "Too many references to one value.\n");
    // Put back before counting, because the refused array is itself in values.
    refused->ref = 1;
    int kept = 0;
    for (const array_t *a : values) kept += a->ref != 1;
    EXPECT_EQ(kept, 0) << "arrays left with another count, refused " << refused->item[0].u.number;
  }
  // Searching backwards from position 0 tests for a prefix: after all the refusals the mapping
  // still renders with its 15 pairs, and this call releases it.
  EXPECT_EQ(text(map).rfind("([ /* sizeof() == 15 */\n", 0), 0u);
}

}  // namespace
