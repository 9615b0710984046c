#include "efun_test_support.h"
#include "packages/core/string_value.h"

namespace {

using namespace std::string_literals;

struct Case {
  std::vector<Val> args;
  std::string want;
};

class SprintfTest : public EfunTest {
 protected:
  // The formatted text, or the error text when sprintf raised one.
  std::string format(const std::vector<Val> &args) {
    std::string err = call(f_sprintf, args);
    if (!err.empty()) return err;
    return got.type == T_STRING ? std::string(got.u.string, svalue_strlen(&got)) : "<not a string>";
  }
  void expect_all(const std::vector<Case> &cases) {
    for (const Case &c : cases) EXPECT_EQ(format(c.args), c.want) << "format " << c.args.front().s;
  }
};

}  // namespace

TEST_F(SprintfTest, ConversionsFlagsAndJustification) {
  std::vector<Case> cases = {
      {{""}, ""},
      {{"100%%"}, "100%"},
      {{"[%5s]", "abcdefg"}, "[abcdefg]"},  // a field never cuts its text
      {{"[%.3s]", "abcdef"}, "[abc]"},
      {{"[%.3s]", "ab\xe6\x97\xa5"}, "[ab]"},  // a wide character straddling the limit is dropped
      {{"[%-10s]", "ab"}, "[ab        ]"},
      {{"[%|9s]", "ab"}, "[    ab   ]"},
      {{"[%-|9s]", "ab"}, "[   ab    ]"},
      {{"[%4s]", "\xe6\x97\xa5"}, "[  \xe6\x97\xa5]"},  // widths count display columns
      {{"[%-5@d]", Val::arr({1, 2})}, "[1    2    ]"},
      {{"[%@d]", Val::arr({})}, "[]"},
      {{"%c", 233}, "\xc3\xa9"},
      {{"[%3c]", 'x'}, "[  x]"},
      {{"%s", 0}, "0"},
      {{"%d", 2.7}, "2"},
      {{"%d|%d|%d", 0, -7, 1234567890}, "0|-7|1234567890"},
      {{"%d|%d", LPC_INT{INT64_MAX}, LPC_INT{INT64_MIN}}, "9223372036854775807|-9223372036854775808"},
      {{"%d", -2.5}, "-3"},
      {{"%f", 1}, "1.000000"},
      {{"%.2f|%g", 1.5, 0.25}, "1.50|0.25"},
      {{"% +d", 5}, "5"},  // both sign flags cancel
      {{"%+d|% d|%+d", 5, 5, -5}, "+5| 5|-5"},
      {{"%x|%X|%o|%i", 255, 255, 8, -3}, "ff|FF|10|-3"},
      {{"%x", -1}, "ffffffffffffffff"},
      {{"%.3d", 7}, "007"},
      {{"[%*d]", 4, 7}, "[   7]"},
      {{"[%-*d]", -4, 7}, "[7]"},  // a negative width is 0
      {{"[%:3s]", "abcdef"}, "[abc]"},
      {{"[%.*s]", 2, "abcdef"}, "[ab]"},
      {{"%5'ab'd", 7}, "abab7"},
      {{"%-6'ab's", "x"}, "xababa"},  // a partial copy of the pad fills the rest
      {{"%3'\xe6\x97\xa5's", ""}, " \xe6\x97\xa5"},  // a wide pad in an odd width gets a space
      {{"%05d", -5}, "000-5"},  // zero padding is not sign-aware
      {{"%-5'\\''s|", "a"}, "a''''|"},
      {{"%s and %O", "x", "y"}, "x and \"y\""},
      {{"%O", 42}, "42"},
      {{"%d", 1, 2, 3}, "1"},  // arguments left over are ignored
      // Every byte of a text counts, a NUL too (one column), in the
      // argument, the format and a pad string.
      {{"%8s|", "ab\0cd"s}, "   ab\0cd|"s},
      {{"%.3s|", "ab\0cd"s}, "ab\0|"s},
      {{"%-|9s|", "a\0b"s}, "   a\0b   |"s},
      {{"a\0%d|%s"s, 5, "x"}, "a\0" "5|x"s},
      {{"%4'\0'd"s, 7}, "\0\0\0" "7"s},
      {{"%O", "a\0b"s}, "\"a\0b\""s},
  };
  expect_all(cases);
}

TEST_F(SprintfTest, ColumnAndTableModes) {
  std::vector<Case> cases = {
      {{"%-=10s\n", "the quick brown fox jumps over"}, "the quick\nbrown fox\njumps over\n"},
      {{"%-=10s", "the quick brown fox"}, "the quick\nbrown fox"},
      {{"%-=5s|end\n", "aaa bbb"}, "aaa  |end\nbbb\n"},  // text after a column follows its first line only
      {{"%-=10s", "ab\n"}, "ab\n"},
      {{"%-=4s%-=4s\n", "aa bb", "cc dd"}, "aa  cc\nbb  dd\n"},
      {{"%-#20.2s\n", "a\nb\nc"}, "a         c\nb         \n"},
      {{"%-#12s\n", "one\ntwo\nsix\nten"}, "one   six\ntwo   ten\n"},  // 12 / (3 + 2) columns
      {{">%-=3s\n", "ab cd"}, ">ab\n cd\n"},
      {{"%-#'.'10.2s", "a\nb\nc"}, "a....c....\nb........."},
      {{"%-=4s|\n", "a\0b cd"s}, "a\0b |\ncd\n"s},
      {{"%-#12.2s|\n", "a\0b\nc"s}, "a\0b   c|\n"s},
      {{"%-=4s\0|\n"s, "ab cd"}, "ab  \0|\ncd\n"s},  // a NUL in the format does not end the line  // a pad fills empty table cells  // later lines start at the field's column
  };
  expect_all(cases);
}

TEST_F(SprintfTest, Errors) {
  std::vector<Case> cases = {
      {{"%d"}, "(s)printf(): More arguments specified than passed. (arg: 0)\n"},
      {{"%d %d", 1}, "(s)printf(): More arguments specified than passed. (arg: 1)\n"},
      {{"%*d", "x", 1}, "(s)printf(): Incorrect argument type to *. (arg: 0)\n"},
      {{"%.*d", -1, 1}, "(s)printf(): Expected precision not found. (arg: 1)\n"},
      {{"%.s", "x"}, "(s)printf(): Expected precision not found. (arg: 0)\n"},
      {{"%z", 1}, "(s)printf(): Error in format string. (arg: 0)\n"},
      {{"%5", 1}, "(s)printf(): Error in format string. (arg: 0)\n"},
      {{"%s", 1}, "(s)printf(): Incorrect argument to type %s. (arg: 0)\n"},
      {{"%=s", "x"}, "(s)printf(): Column/table mode requires a field size. (arg: 0)\n"},
      {{"%#s", "x"}, "(s)printf(): Column/table mode requires a field size. (arg: 0)\n"},
      {{"%'abc", 1}, "(s)printf(): Unexpected end of format string. (arg: 0)\n"},
      {{"%''5s", "x"}, "(s)printf(): Null pad string specified. (arg: 0)\n"},
      {{"%'\\x'5s", "x"},
       "(s)printf(): padding string '\\' must be followed by another '\\' or single quote (arg: 0)\n"},
      {{"%@d", 5}, "(s)printf(): Array expected. (arg: 0)\n"},
      {{"%c", 0}, "(s)printf(): Incorrect argument to type %c, must be valid UTF8 char. (arg: 0)\n"},
      {{"%c", -1}, "(s)printf(): Incorrect argument to type %c, must be valid UTF8 char. (arg: 0)\n"},
      {{"%c", 0x378}, "(s)printf(): Incorrect argument to type %c, must be valid UTF8 char. (arg: 0)\n"},
      {{"%c", 0xD800}, "(s)printf(): Incorrect argument to type %c, must be valid UTF8 char. (arg: 0)\n"},
      {{"%c", 0x110000}, "(s)printf(): Incorrect argument to type %c, must be valid UTF8 char. (arg: 0)\n"},
      {{"%d", "x"}, "ERROR: (s)printf(): Incorrect argument type to %d.\n"},
      {{"%i", "x"}, "ERROR: (s)printf(): Incorrect argument type to %d.\n"},
      {{"%X", "x"}, "ERROR: (s)printf(): Incorrect argument type to %X.\n"},
      {{"%f", "x"}, "ERROR: (s)printf(): Incorrect argument type to %f.\n"},
  };
  expect_all(cases);
}

TEST_F(SprintfTest, OutputBeyondMaximumStringLengthIsAnError) {
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 10;
  EXPECT_EQ(format({"%20s", "x"}), "(s)printf(): BUFF_SIZE overflowed... (arg: 0)\n");
  EXPECT_EQ(format({"%-=4s\n", "aa bb cc dd ee"}), "(s)printf(): BUFF_SIZE overflowed... (arg: 0)\n");
  EXPECT_EQ(format({"%10s", "x"}), "         x");
  // The widest field a width argument can ask for, in every justification:
  // halving its padding must not overflow on the way to that error.
  std::vector<Case> widest = {
      {{"%|*s", LPC_INT{INT64_MAX}, ""}, "(s)printf(): BUFF_SIZE overflowed... (arg: 1)\n"},
      {{"%-|*s", LPC_INT{INT64_MAX}, ""}, "(s)printf(): BUFF_SIZE overflowed... (arg: 1)\n"},
      {{"%|*c", LPC_INT{INT64_MAX}, 5}, "(s)printf(): BUFF_SIZE overflowed... (arg: 1)\n"},
  };
  expect_all(widest);
}

TEST_F(SprintfTest, FloatsFloorToIntsAlsoUnderTheArrayFlag) {
  // %d of a float converts only the printed copy.
  ASSERT_EQ(format({"%d%@d", 2.5, Val::arr({1.5})}), "21");
}

TEST_F(SprintfTest, PrintfWithoutCommandGiverReadsNothing) {
  svalue_t *before = sp;
  // The format would be an error if it were read.
  std::string err = catch_lpc_error([&] {
    Val fmt("%d");
    check_stack(1);
    make_value(fmt, ++sp);
    st_num_arg = 1;
    f_printf();
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(sp, before);
}
