/*
 * Table-driven checks of the efuns that set, clear, test and search bits in strings holding six
 * bits per character, stored as an offset from a blank. Each row goes through run(), whose text is
 * compared with the expected value or error message.
 */
#include "efun_test_support.h"

namespace {

using BitStringsTest = EfunTest;

// want holds either the printed result, with strings in quotes, or the full error text including
// its newline.
struct Case {
  void (*f)();
  std::vector<Val> args;
  const char *want;
};

TEST_F(BitStringsTest, SetAndClear) {
  // Bit 7 is character 1, bit position 1: ' ' + 2 = '"'.
  Case cases[] = {
      {f_set_bit, {"", 7}, "\" \"\""},
      {f_set_bit, {"", 0}, "\"!\""},
      {f_set_bit, {"!", 1}, "\"#\""},
      {f_set_bit, {"", 1201}, "set_bit() bit requested: 1201 > maximum bits: 1200\n"},
      {f_set_bit, {"", -1}, "Bad argument 2 (negative) to set_bit().\n"},
      {f_set_bit, {"a", 0}, "Illegal bit pattern in set_bit character 0\n"},
      {f_set_bit, {"a", 6}, "\"a!\""},  // only the written character is checked
      {f_clear_bit, {"#", 1}, "\"!\""},
      {f_clear_bit, {"#", 100}, "\"#\""},  // beyond the string: unchanged
      {f_clear_bit, {"!", 1201}, "clear_bit() bit requested : 1201 > maximum bits: 1200\n"},
      {f_clear_bit, {"!", -3}, "Bad argument 2 (negative) to clear_bit().\n"},
      {f_clear_bit, {" ~", 6}, "Illegal bit pattern in clear_bit character 1\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;

  // The maximum itself is allowed: bit 1200 is in character 200.
  ASSERT_EQ(call(f_set_bit, {"", 1200}), "");
  // 1200 = 200 * 6 + 0, so 200 blank characters pad the string before '!', which has only bit 0
  // set.
  EXPECT_EQ(std::string(got.u.string), std::string(200, ' ') + "!");
}

TEST_F(BitStringsTest, TestAndNext) {
  // Bit 13 is character 2, position 1, which '"' has set. A positive start is itself excluded from
  // the search, so 13 finds nothing more.
  Case cases[] = {
      {f_test_bit, {"  \"", 13}, "1"},
      {f_test_bit, {"  \"", 12}, "0"},
      {f_test_bit, {"  \"", 600}, "0"},
      {f_test_bit, {"", -1}, "0"},
      {f_test_bit, {"!", -1}, "Bad argument 2 (negative) to test_bit().\n"},
      {f_next_bit, {"!", 0}, "0"},  // n = 0 looks at bit 0 itself
      {f_next_bit, {"!", -5}, "0"},
      {f_next_bit, {"! \"", 0}, "0"},
      {f_next_bit, {"! \"", 1}, "13"},
      {f_next_bit, {"! \"", 13}, "-1"},
      {f_next_bit, {"", 0}, "-1"},
      {f_next_bit, {"!", 6}, "-1"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;
}

}  // namespace
