#include "efun_test_support.h"

namespace {

using TrimTest = EfunTest;

TEST_F(TrimTest, StripsSetBytesFromTheEnds) {
  struct Case {
    void (*f)();
    std::vector<Val> args;
    const char *want;
  } cases[] = {
      {f_trim, {"  a b  "}, "\"a b\""},
      {f_ltrim, {"  a b  "}, "\"a b  \""},
      {f_rtrim, {"  a b  "}, "\"  a b\""},
      {f_trim, {"\t\n\v\f\r x \r\n"}, "\"x\""},
      {f_trim, {"  a  ", ""}, "\"a\""},  // empty set: the default set
      {f_trim, {"xyaxy", "xy"}, "\"a\""},
      {f_trim, {"xyxy", "xy"}, "\"\""},
      {f_ltrim, {"   "}, "\"\""},
      {f_rtrim, {""}, "\"\""},
      {f_trim, {"a b", "x"}, "\"a b\""},
      // The set is bytes: "é" (c3 a9) strips the a9 that ends "©" (c2 a9),
      // leaving a lone c2 byte.
      {f_rtrim, {"x\xc2\xa9", "\xc3\xa9"}, "\"x\xc2\""},
      {f_ltrim, {"\xc3\xa9\xc3\xa8z", "\xc3\xa9"}, "\"\xa8z\""},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;
}

TEST_F(TrimTest, NothingLeftIsTheSharedEmptyString) {
  ASSERT_EQ(call(f_trim, {"  "}), "");
  EXPECT_EQ(got.subtype, STRING_SHARED);
  EXPECT_EQ(got.u.string, findstring(""));
}

}  // namespace
