/*
 * Calls the pluralize efun through the shared efun fixture and compares the printed result, in
 * which a string carries its quotes.
 */
#include "efun_test_support.h"

namespace {

using PluralizeTest = EfunTest;

// Only the words before " of " change, and a leading article is dropped: "a sword of power" gives
// "swords of power". "AN" in capitals is not taken for an article, and in "a of b" the "a" is
// itself the noun, giving "as of b".
TEST_F(PluralizeTest, Plurals) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"a sword of power", "swords of power"},
      {"an apple", "apples"},
      {"An apple", "apples"},
      {"AN apple", "AN apples"},
      {"a of b", "as of b"},
      {"knife", "knives"},
      {"leaf", "leaves"},
      {"reef", "reefs"},
      {"church", "churches"},
      {"woman", "women"},
      {"potato", "potatoes"},
      {"zoo", "zoos"},
      {"axis", "axes"},
      {"cactus", "cacti"},
      {"gas", "gasses"},
      {"box", "boxes"},
      {"day", "days"},
      {"fly", "flies"},
      {"quiz", "quizzes"},
      {"buzz", "buzzes"},
      {"bath", "baths"},
      {"DEER", "DEER"},
      {"Child", "Children"},
      {"mouse", "mice"},
      {"big foot", "big feet"},
      {"index", "indices"},
      {"thief", "thieves"},
      {"human", "humans"},
      {"f", "ves"},
      {"s", "ses"},
      {"o", "os"},
      {"y", "ys"},
      {"sheep of doom", "sheep of doom"},
      {"blue cliff", "blue cliffs"},
      {"sword ", "sword s"},
      {"caf\xc3\xa9", "caf\xc3\xa9s"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(f_pluralize, {c.in}), std::string("\"") + c.want + "\"") << c.in;
}

TEST_F(PluralizeTest, EmptyStringGivesZero) {
  ASSERT_EQ(call(f_pluralize, {""}), "");
  EXPECT_EQ(got.type, T_NUMBER);
  EXPECT_EQ(got.u.number, 0);
}

}  // namespace
