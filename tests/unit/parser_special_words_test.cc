#include <gtest/gtest.h>

#include "packages/parser/parser_vocabulary.h"

namespace {

// Digit words: an ordinal only with the English suffix of their last digits.
TEST(ParserSpecialWords, NumberedOrdinals) {
  struct {
    const char *word;
    int kind;
    int arg;
  } cases[] = {
      {"21st", SPECIAL_ORDINAL, 21}, {"22nd", SPECIAL_ORDINAL, 22}, {"23rd", SPECIAL_ORDINAL, 23},
      {"24th", SPECIAL_ORDINAL, 24}, {"11th", SPECIAL_ORDINAL, 11}, {"12th", SPECIAL_ORDINAL, 12},
      {"13th", SPECIAL_ORDINAL, 13}, {"111th", SPECIAL_ORDINAL, 111}, {"1st", SPECIAL_ORDINAL, 1},
      {"21th", 0, 21},               {"12nd", 0, 12},                 {"5", 0, 5},
      {"3rdx", 0, 3},                {"sword", 0, -1},
      // A long digit run saturates rather than overflowing.
      {"99999999999999999999th", SPECIAL_ORDINAL, 999999999},
  };
  for (const auto &c : cases) {
    int arg = -1;
    EXPECT_EQ(c.kind, check_special_word(c.word, &arg)) << c.word;
    EXPECT_EQ(c.arg, arg) << c.word;
  }
}

}  // namespace
