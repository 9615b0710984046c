// JSON summaries of values: bounded strings, arrays, buffers, mappings and
// nesting.
#include "vm/internal/base/value_summary.h"

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "value_builders.h"
#include "vm/internal/base/buffer.h"
#include "lpc_host.h"

namespace {

using json = nlohmann::json;

// Values handed to summary are used up by it, so a test that inspects or changes a value between
// summaries calls svalue_to_json_summary itself and releases the value at the end.
class ValueSummary : public LpcTest {
 protected:
  // The summary of v, which is released.
  json summary(svalue_t v) {
    json j = svalue_to_json_summary(&v, 0);
    int_free_svalue(&v);
    return j;
  }
};

TEST_F(ValueSummary, StringsKeep32BytesWithoutSplittingACharacter) {
  std::string forty(40, 'a');
  std::string thirty_one(31, 'b');
  std::string thirty_two(32, 'c');
  // Bytes 31 and 32 begin a three-byte character: the cut falls before it.
  std::string split = std::string(30, 'd') + "\xe2\x82\xac" + "tail";
  // Text of 31 bytes stays whole, while 32 bytes already get the length suffix. The suffix counts
  // bytes of the full text: 30 + 3 + 4 is 37 for split, although only 30 are kept.
  struct {
    std::string text;
    json expected;
  } cases[] = {
      {"", ""},
      {thirty_one, thirty_one},
      {thirty_two, thirty_two + "...(len:32)"},
      {forty, std::string(32, 'a') + "...(len:40)"},
      {split, std::string(30, 'd') + "...(len:37)"},
  };
  // Each text is tried as both a malloc'd and a shared string, two kinds with separate storage.
  for (const auto &c : cases) {
    EXPECT_EQ(summary(str(c.text.c_str())), c.expected) << c.text;
    EXPECT_EQ(summary(shared(c.text.c_str())), c.expected) << c.text;
  }
  // A constant string borrows the buffer of forty, which therefore has to outlive it; releasing
  // the value does not free that text.
  svalue_t constant = {T_STRING, STRING_CONSTANT, {}};
  constant.u.string = const_cast<char *>(forty.c_str());
  EXPECT_EQ(summary(constant), std::string(32, 'a') + "...(len:40)");
}

TEST_F(ValueSummary, UnknownSizeMarkerIsMeasuredByItsText) {
  svalue_t s = str("0123456789012345678901234567890123456789");
  // With the stored size replaced by the marker, the 40 in the suffix can only come from scanning
  // the text. The real size is put back before the release.
  MSTR_BLOCK(s.u.string)->size = MSTR_SIZE_UNKNOWN;
  EXPECT_EQ(svalue_to_json_summary(&s, 0), "01234567890123456789012345678901...(len:40)");
  MSTR_BLOCK(s.u.string)->size = 40;
  int_free_svalue(&s);
}

TEST_F(ValueSummary, ArraysBuffersAndMappingsAreCut) {
  // Three elements are kept in both cuts, but five elements get no count while eleven do.
  EXPECT_EQ(summary(arr({num(1), num(2), num(3), num(4), num(5)})), json({1, 2, 3}));
  svalue_t eleven = arr({num(0), num(1), num(2), num(3), num(4), num(5), num(6), num(7), num(8),
                         num(9), num(10)});
  EXPECT_EQ(summary(eleven), json({0, 1, 2, "...(len:11)"}));
  EXPECT_EQ(summary(arr({real(0.5), str("x")})), json({0.5, "x"}));

  svalue_t buf = {T_BUFFER, 0, {}};
  buf.u.buf = allocate_buffer(12);
  // The values run from 250 to 255 and start again at i = 6, staying within a byte. The first ten
  // are kept.
  for (int i = 0; i < 12; i++) buf.u.buf->item[i] = static_cast<unsigned char>(250 + i % 6);
  EXPECT_EQ(summary(buf), json({250, 251, 252, 253, 254, 255, 250, 251, 252, 253, "...(len:12)"}));

  json seven = summary(map({{str("a"), num(1)}, {str("b"), num(2)}, {str("c"), num(3)},
                            {str("d"), num(4)}, {str("e"), num(5)}, {str("f"), num(6)},
                            {str("g"), num(7)}}));
  EXPECT_EQ(seven.size(), 6u) << seven;  // 5 entries and the count
  EXPECT_EQ(seven["_sizeof"], "7");
  EXPECT_EQ(summary(map({{str("a"), num(1)}, {str("b"), arr({num(2)})}, {str("c"), num(3)},
                         {str("d"), num(4)}})),
            json({{"a", 1}, {"b", {2}}, {"c", 3}, {"d", 4}}));
  // A key that is not a string is named by its slot, not by its value.
  json numeric = summary(map({{num(42), str("v")}}));
  ASSERT_EQ(numeric.size(), 1u);
  EXPECT_NE(numeric.begin().key(), "42");
  EXPECT_EQ(numeric.begin().value(), "v");
}

// The value has 300 array levels. The first 256 come out as arrays, and what lies below is
// replaced by one string, so the innermost 7 never appears.
TEST_F(ValueSummary, DepthLimitAndScalars) {
  svalue_t nested = num(7);
  for (int i = 0; i < 300; i++) nested = arr({nested});
  json j = summary(nested);
  for (int depth = 0; depth < 256; depth++) {
    // Stops the test before a value that is no array would be indexed.
    ASSERT_TRUE(j.is_array()) << depth;
    j = j[0];
  }
  EXPECT_EQ(j, "truncated");

  EXPECT_EQ(summary(const0u), 0);
  EXPECT_EQ(summary(num(-5)), -5);
  svalue_t invalid = {T_INVALID, 0, {}};
  EXPECT_EQ(summary(invalid), "T_INVALID");
}

TEST_F(ValueSummary, ObjectsByNameAndDestructedAsZeroArray) {
  object_t *ob = load("int x;", "room/thing");
  svalue_t v = object_value(ob);
  EXPECT_EQ(svalue_to_json_summary(&v, 0), "/room/thing");
  // A destructed object becomes an array holding 0, not a bare 0. The flag is cleared again before
  // the count held by v is given up.
  ob->flags |= O_DESTRUCTED;
  EXPECT_EQ(svalue_to_json_summary(&v, 0), json::array({0}));
  ob->flags &= ~O_DESTRUCTED;
  int_free_svalue(&v);
}

}  // namespace
