// terminal_colour: code lookup, the caller's terminal_colour_replace, and
// wrapping by display width with indentation and fill-out padding.  The codes
// are plain text here so that the expected results stay readable; a code
// takes no columns whatever its bytes.
#include <test.h>

#define DEFAULT_RESET "\e[49;49m\e[0;10m"

int replace_calls;

// Pieces are offered here first: ALIAS stands for RED, LIT is output as a
// code of its own, BOOM raises (and counts as no replacement).
mixed terminal_colour_replace(string piece) {
  replace_calls++;
  if (piece == "ALIAS") return "RED";
  if (piece == "LIT") return "[lit]";
  if (piece == "BOOM") error("no such colour\n");
  return 0;
}

mapping codes() { return ([ "RED": "<r>", "RESET": "<0>", "x": "<x>" ]); }

void test_codes_and_replacements() {
  mixed *cases = ({
    ({ "%^RED%^x%^RESET%^", "<r><x><0>" }),   // text is looked up too
    ({ "%^RED%^y%^RESET%^", "<r>y<0>" }),
    ({ "%^%^%^%^", "" }),
    ({ "a%^%^b", "ab" }),
    ({ "a%%^RED%^b%", "a%<r>b%" }),            // a lone '%' stays text
    ({ "%^ALIAS%^z", "<r>z" }),
    ({ "%^LIT%^z", "[lit]z" }),
    ({ "%^BOOM%^z", "BOOMz" }),
    ({ "%^GREEN%^", "GREEN" }),
  });
  foreach (mixed *c in cases) EXPECT_EQ(c[1], terminal_colour(c[0], codes()));
}

void test_plain_text_is_returned_untouched() {
  replace_calls = 0;
  EXPECT_EQ("no markers at all", terminal_colour("no markers at all", codes()));
  EXPECT_EQ("no markers", terminal_colour("no markers", codes(), 0, 3));
  EXPECT_EQ(0, replace_calls);
  terminal_colour("%^a%^b", codes());
  EXPECT_EQ(2, replace_calls);
}

void test_a_missing_reset_is_added_to_the_callers_mapping() {
  mapping m = ([ "RED": "<r>" ]);
  EXPECT_EQ("<r>ab" + DEFAULT_RESET + "\n<r>cd", terminal_colour("%^RED%^ab cd", m, 3));
  EXPECT_EQ(DEFAULT_RESET, m["RESET"]);
  m = ([ "RESET": "" ]);
  terminal_colour("%^x", m);
  EXPECT_EQ(DEFAULT_RESET, m["RESET"]);
  // Without markers and wrapping the mapping is left alone.
  m = ([]);
  terminal_colour("plain", m);
  EXPECT_EQ(([]), m);
}

void test_wrapping() {
  mixed *cases = ({
    // text, wrap, indent, result
    ({ "hello world foo", 11, 0, "hello world<0>\nfoo" }),
    ({ "abcdefgh", 5, 0, "abcde<0>\nfgh" }),               // a word longer than the line
    ({ "aaa    bbb", 4, 0, "aaa <0>\nbbb" }),              // blanks at a continuation's head go
    ({ "ab\n  cd", 10, 0, "ab<0>\n  cd" }),                 // after a newline they stay
    ({ "aaaa bbbb cccc", 6, 2, "aaaa<0>\n  bbbb<0>\n  cccc" }),
    ({ "aaaa bbb", 6, 5, "aaaa<0>\n    bb<0>\n    b" }),  // indent 5 of 6 is 4
    ({ "aaaa bbb", 6, -1, "aaaa<0>\n    bb<0>\n    b" }),
    ({ "abc", 1, 0, "ab<0>\nc" }),                          // wrap 1 is wrap 2
    ({ "aaaa ", 4, 2, "aaaa<0>\n" }),                       // no indent after the last break
    ({ "ab\n", 10, 2, "ab<0>\n" }),
    ({ "ab\ncd", 10, 2, "ab<0>\n  cd" }),
    ({ "a\tb", 20, 0, "a\tb" }),
    ({ "ab\tc", 9, 0, "ab<0>\nc" }),                        // a tab moves to column 9 or 17
    // Colour in force at a break is closed and opened again.
    ({ "%^RED%^aaaa bbbb%^RESET%^ c", 6, 0, "<r>aaaa<0>\n<r>bbbb<0> c" }),
    ({ "%^RED%^abcdefg", 3, 0, "<r>abc<0>\n<r>def<0>\n<r>g" }),
    ({ "%^LIT%^ab cd", 3, 0, "[lit]ab<0>\n[lit]cd" }),     // a replacement is a code
  });
  foreach (mixed *c in cases)
    EXPECT_EQ(c[3], terminal_colour(c[0], codes(), c[1], c[2]));
}

void test_fill_out_pads_lines_to_the_width() {
  mixed *cases = ({
    ({ "aaaa bbbb cccc", -6, 2, "aaaa<0> \n  bbbb<0>\n  cccc" }),  // broken at a blank: wrap - 1
    ({ "ab\ncd", -5, 0, "ab<0>   \ncd" }),                           // a newline: to wrap
    ({ "abcdefgh", -5, 0, "abcde<0>\nfgh" }),
    ({ "ab\u4e2d", -3, 0, "ab<0> \n\u4e2d" }),
  });
  foreach (mixed *c in cases)
    EXPECT_EQ(c[3], terminal_colour(c[0], codes(), c[1], c[2]));
  // The most negative width has no positive twin: it fills as the next one.
  int widest = 9223372036854775807;
  EXPECT_EQ(terminal_colour("ab cd", codes(), -widest), terminal_colour("ab cd", codes(), -widest - 1));
}

void test_multi_byte_and_wide_characters_count_by_display_width() {
  mixed *cases = ({
    ({ "\u00e9\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9", 5, "\u00e9\u00e9\u00e9\u00e9<0>\n\u00e9\u00e9\u00e9" }),
    ({ "ab\u4e2d", 3, "ab<0>\n\u4e2d" }),                  // a wide character moves whole
    ({ "\u4e2d\u6587\u5b57", 4, "\u4e2d\u6587<0>\n\u5b57" }),
    ({ "\u4e2d \u6587", 3, "\u4e2d<0>\n\u6587" }),
    ({ "e\u0301e\u0301 ab", 3, "e\u0301e\u0301<0>\nab" }),  // combining marks take no column
  });
  foreach (mixed *c in cases)
    EXPECT_EQ(c[2], terminal_colour(c[0], codes(), c[1]));
}

void test_the_result_is_cut_at_the_maximum_string_length() {
  string long_code = "";
  string text = "";
  string result;
  int i;
  for (i = 0; i < 1000; i++) long_code += "\u00e9";  // 2000 bytes
  for (i = 0; i < 1000; i++) text += "%^X%^";
  // 1000 codes of 2000 bytes: twice the limit of 1 MiB.
  result = terminal_colour(text, ([ "X": long_code ]));
  EXPECT(strlen(result) > 400000);
  EXPECT(sizeof(string_encode(result, "utf-8")) <= 1048576);
  result = terminal_colour(text + " a b c", ([ "X": long_code ]), 10, 2);
  EXPECT(sizeof(string_encode(result, "utf-8")) <= 1048576);
}

string *tests() {
  return ({ "test_codes_and_replacements", "test_plain_text_is_returned_untouched",
            "test_a_missing_reset_is_added_to_the_callers_mapping", "test_wrapping",
            "test_fill_out_pads_lines_to_the_width",
            "test_multi_byte_and_wide_characters_count_by_display_width",
            "test_the_result_is_cut_at_the_maximum_string_length" });
}
