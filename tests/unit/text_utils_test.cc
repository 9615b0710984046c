/*
 * Checks the efuns that spell numbers, repeat strings, count the edits between two strings and
 * convert to upper case. The first two tests are tables of function, arguments and expected
 * printed value, run row by row. The last two cover what such a table does not show: a lowered
 * length limit, and whether the result is the very same string in memory.
 */
#include "efun_test_support.h"

namespace {

using TextUtilsTest = EfunTest;

struct Case {
  void (*f)();
  std::vector<Val> args;
  const char *want;
};

// The second argument is a cap: 5 with cap 4 gives "many", while 4 with cap 4 is still spelled
// out. A cap of 0 leaves only the built-in range, 0 to 99999.
TEST_F(TextUtilsTest, QueryNum) {
  Case cases[] = {
      {f_query_num, {0, 0}, "\"zero\""},
      {f_query_num, {13, 0}, "\"thirteen\""},
      {f_query_num, {42, 0}, "\"forty-two\""},
      {f_query_num, {90, 0}, "\"ninety\""},
      {f_query_num, {100, 0}, "\"one hundred\""},
      {f_query_num, {305, 0}, "\"three hundred and five\""},
      {f_query_num, {1000, 0}, "\"one thousand\""},
      {f_query_num, {1005, 0}, "\"one thousand and five\""},
      {f_query_num, {1200, 0}, "\"one thousand and two hundred\""},
      {f_query_num, {1234, 0}, "\"one thousand, two hundred and thirty-four\""},
      {f_query_num, {99999, 0}, "\"ninety-nine thousand, nine hundred and ninety-nine\""},
      {f_query_num, {100000, 0}, "\"many\""},
      {f_query_num, {-1, 0}, "\"many\""},
      {f_query_num, {5, 4}, "\"many\""},
      {f_query_num, {4, 4}, "\"four\""},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;
}

// The distance allows insertions and deletions: "flaw" becomes "lawn" in 2 edits by dropping the f
// and adding an n, where replacing letter by letter would take 4.
TEST_F(TextUtilsTest, RepeatDifferenceUpperCase) {
  Case cases[] = {
      {f_repeat_string, {"ab", 3}, "\"ababab\""},
      {f_repeat_string, {"ab", 0}, "\"\""},
      {f_repeat_string, {"ab", -2}, "\"\""},
      {f_repeat_string, {"", 5}, "\"\""},
      {f_repeat_string, {"\xc3\xa9", 2}, "\"\xc3\xa9\xc3\xa9\""},
      {f_string_difference, {"kitten", "mitten"}, "1"},
      {f_string_difference, {"kitten", "sitting"}, "3"},
      {f_string_difference, {"same", "same"}, "0"},
      {f_string_difference, {"", "abc"}, "3"},
      {f_string_difference, {"abc", ""}, "3"},
      {f_string_difference, {"flaw", "lawn"}, "2"},
      {f_string_difference, {"\xc3\xa9", "e"}, "2"},  // bytes, not characters
      {f_upper_case, {"hello, World 1"}, "\"HELLO, WORLD 1\""},
      {f_upper_case, {"\xc3\xa9t\xc3\xa9"}, "\"\xc3\xa9T\xc3\xa9\""},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;
}

// Three copies need 6 bytes and the limit is 5, so two whole copies remain; the result is not
// filled up to "ababa".
TEST_F(TextUtilsTest, RepeatIsCutAtTheMaximumLength) {
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 5;
  EXPECT_EQ(run(f_repeat_string, {"ab", 3}), "\"abab\"");
}

TEST_F(TextUtilsTest, UnchangedStringsAreNotCopied) {
  char *shared = make_shared_string("ABC");
  svalue_t v = {T_STRING, STRING_SHARED, {}};
  v.u.string = shared;
  ASSERT_EQ(call(f_upper_case, {Val::value(v)}), "");
  // Comparing pointers, not text, is what shows that no copy was made.
  EXPECT_EQ(got.u.string, shared);
  ASSERT_EQ(call(f_repeat_string, {Val::value(v), 1}), "");
  EXPECT_EQ(got.u.string, shared);
  drop();
  free_string(shared);
}

}  // namespace
