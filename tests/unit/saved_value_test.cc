/*
 * Pins the text format that save_variable writes and restore_variable reads, by running both efuns
 * and comparing strings. Most reading cases go from text to value and back to text through
 * reread(), so a value misread shows up as different saved text; save() covers the writer alone. A
 * raised error is returned in place of the text, which lets good and failing inputs be checked by
 * the same comparison. Both helpers find the efun's result in the fixture's got.
 */
#include <cmath>

#include "efun_test_support.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/saved_value.h"

namespace {

struct Case {
  // Each table gives one value here, and only args[0] is read.
  std::vector<Val> args;
  const char *want;
};

class SavedValueTest : public EfunTest {
 protected:
  // The saved text of a value, or the error raised.
  std::string save(const Val &v) {
    std::string err = call(f_save_variable, {v});
    return err.empty() ? std::string(got.u.string) : err;
  }
  // The saved text of what the text reads back as, or the error raised.
  std::string reread(const std::string &text) {
    std::string err = call(f_restore_variable, {text});
    if (!err.empty()) return err;
    // The restored value moves out of got, and held is cleared so that the fixture does not
    // release it as well; save() then puts its own result in got, and the int_free_svalue below
    // drops the value.
    svalue_t value = got;
    held = false;
    std::string out = save(Val::value(value));
    int_free_svalue(&value);
    return out;
  }
  // n arrays, each the only element of the one around it.
  static Val nested(int n) {
    // The empty array counts as the first level and each turn wraps one more around it: nested(3)
    // is saved as ({({({}),}),}).
    Val v = Val::arr({});
    for (int k = 1; k < n; k++) v = Val::arr({v});
    return v;
  }
};

TEST_F(SavedValueTest, TextOfEveryKind) {
  ProgramBuilder b("thing.c");
  b.function("f", 0).op(F_RETURN_ZERO);
  // An object has no saved text. Inside an array its place stays empty but keeps its comma, so the
  // 7 after it is still the second element.
  svalue_t ob = {T_OBJECT, 0, {}};
  ob.u.ob = object(b.build(), "thing");
  Case cases[] = {
      {{42}, "42"},
      {{LPC_INT{-7}}, "-7"},
      {{1.5}, "1.500000"},
      {{-0.25}, "-0.250000"},
      {{0.0000001}, "0.000000"},
      {{1e20}, "100000000000000000000.000000"},
      {{"a\"b"}, "\"a\\\"b\""},
      {{"l\nc\r\\"}, "\"l\rc\\\r\\\\\""},  // a line feed is written as a bare carriage return
      {{Val::arr({1, Val::arr({})})}, "({1,({}),})"},
      {{Val::arr({})}, "({})"},
      {{Val::cls({1, "x"})}, "(/1,\"x\",/)"},
      {{Val::arr({Val::value(ob), 7})}, "({,7,})"},
      {{Val::buf("ab")}, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(save(c.args[0]), c.want) << c.want;
}

TEST_F(SavedValueTest, RoundTrips) {
  // Each text is compared with itself, so it must be exactly as the writer makes it, with a comma
  // after every element and six decimals. The second is the lowest 64-bit integer, whose digits
  // without the sign are one beyond the highest positive value.
  const char *texts[] = {
      "0", "-9223372036854775808", "2.500000", "\"\"", "\"l\rc\\\r\\\\q\\\"\"",
      "\"\xe6\x97\xa5\"", "({1,\"a\",({}),([]),(/2,/),})", "([\"k\":({1,}),])",
      "([1:2.500000,])", "([([]):1,])",
      // Floats beyond 2^53 are written with every integer digit: read back
      // digit by digit they drifted, changing with every save and restore.
      "99999999999999987351763694911488.000000", "-123456789012345677877719597056.000000",
  };
  for (const char *t : texts) EXPECT_EQ(reread(t), t) << t;
}

TEST_F(SavedValueTest, ReadingIsLenientWhereTheFormatAllows) {
  // An exponent is read when it carries a sign; 1e3 without one is an error in the malformed
  // table. So is 12abc inside an array, though at top level the number simply ends at the a.
  Case cases[] = {
      {{""}, "0"},
      {{"abc"}, "0"},
      {{"12abc"}, "12"},
      {{"1."}, "1.000000"},
      {{"1e+3"}, "1000.000000"},
      {{"1.5e-1"}, "0.150000"},
      {{"({1,2,})"}, "({1,2,})"},
      {{"({,})"}, "({0,})"},
      {{"([1:10,1:20,])"}, "([1:20,])"},  // the later entry wins
      {{"([:,])"}, "([0:0,])"},
  };
  for (const Case &c : cases) EXPECT_EQ(reread(c.args[0].s), c.want) << c.args[0].s;
}

TEST_F(SavedValueTest, EmptyClassMemberReadsBackUndefined) {
  ASSERT_EQ(call(f_restore_variable, {"(/,1,/)"}), "");
  // Stops here on another type, because the lines below read the union as an array.
  ASSERT_EQ(got.type, T_CLASS);
  EXPECT_TRUE(is_undefined(&got.u.arr->item[0]));
  EXPECT_EQ(got.u.arr->item[1].u.number, 1);
}

TEST_F(SavedValueTest, MalformedTextsRaiseTheirErrors) {
  const std::string general = "restore_object(): Illegal general format.\n";
  const std::string number = "restore_object(): Illegal numeric format.\n";
  const std::string array = "restore_object(): Illegal array format.\n";
  const std::string mapping = "restore_object(): Illegal mapping format.\n";
  const std::string string = "restore_object(): Illegal string format.\n";
  const std::string utf8 = "restore_object(): string is not valid utf8.\n";
  const std::string cls = "restore_object(): Illegal class format.\n";
  // want is a reference, so the messages must be named strings that outlive the table. Bad UTF-8
  // keeps its own message at top level and in a mapping, while an array or class reports its own
  // format error instead.
  struct {
    const char *text;
    const std::string &want;
  } cases[] = {
      {"(x", general},
      {"(]", general},
      {"\"abc", string},
      {"\"a\" ", string},  // nothing may follow a top-level string
      {"\"a\\", string},
      {"1e3", number},
      {"1.x", number},
      {"-x", number},
      {"({1,2})", array},
      {"({12abc,})", array},
      {"({1,2,", array},
      {"({x,})", array},
      {"({1:2,})", array},
      {"([1:2,3])", mapping},
      {"([1,2,])", mapping},
      {"([x:1,])", mapping},
      {"(/1,2/)", cls},
      {"\"\xff\"", utf8},
      {"({\"\xff\",})", array},
      {"(/\"\xff\",/)", cls},
      {"([\"\xff\":1,])", utf8},
      {"([1:\"\xff\",])", utf8},
      {"({\"abc,})", array},
  };
  for (const auto &c : cases) EXPECT_EQ(reread(c.text), c.want) << c.text;
}

TEST_F(SavedValueTest, NestingLimits) {
  std::string deep = save(nested(100));
  EXPECT_EQ(deep.substr(0, 4), "({({");
  EXPECT_EQ(save(nested(101)),
            "Mappings and/or arrays nested too deep (100) for save_object -- possibly a reference loop; see "
            "has_cycle()\n");
  // The failed save leaves no nesting behind.
  EXPECT_EQ(save(nested(100)), deep);
  // The reader takes one level more than the writer makes.
  std::string text101 = "({" + deep + ",})";
  // Called directly and not through reread(), whose save would fail on 101 levels.
  EXPECT_EQ(call(f_restore_variable, {text101}), "");
  EXPECT_EQ(got.type, T_ARRAY);
  std::string text102 = "({" + text101 + ",})";
  EXPECT_EQ(reread(text102), "restore_object(): Illegal array format.\n");
}

TEST_F(SavedValueTest, SizeLimitsRaise) {
  CONFIG_INT(CFG_MAX_ARRAY_SIZE) = 2;
  EXPECT_EQ(reread("({1,2,3,})"), "Illegal array size.\n");
  EXPECT_EQ(reread("(/1,2,3,/)"), "Illegal class size.\n");
  EXPECT_EQ(reread("({1,2,})"), "({1,2,})");
  CONFIG_INT(CFG_MAX_MAPPING_SIZE) = 1;
  EXPECT_EQ(reread("([1:1,2:2,])"), "Mapping exceeded maximum allowed size of 1.\n");
  // The limit counts brackets, quotes and commas too: ({"abcd",}) is exactly 11 characters and
  // passes, and one more letter makes 12.
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 11;
  EXPECT_EQ(save(Val::arr({"abcd"})), "({\"abcd\",})");
  EXPECT_EQ(save(Val::arr({"abcde"})), "save_variable: the saved text would exceed the maximum string length.\n");
}

}  // namespace
