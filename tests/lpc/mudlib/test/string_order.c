// Strings compare by every byte they hold, NUL bytes included: unsigned
// byte order, and a text comes before any longer text it begins.  Texts
// without a NUL keep the order they always had.
#include <test.h>

// Rows of left, right and the sign of left compared with right.
#define ROWS ({ \
  ({ "ab\0cd", "ab\0ce", -1 }), \
  ({ "\0bcd", "\0abc", 1 }), \
  ({ "ab\0z", "ac\0a", -1 }), \
  ({ "ab", "ab\0", -1 }), \
  ({ "a\0\0", "a\0", 1 }), \
  ({ "", "\0", -1 }), \
  ({ "ab\0cd", "ab\0cd", 0 }), \
  ({ "abc", "abd", -1 }), \
  ({ "B", "a", -1 }), \
  ({ "é", "z", 1 }), \
})

// A local on each side of < in a loop test compiles to its own instruction.
int loop_lt(string a, string b) {
  while (a < b) return 1;
  return 0;
}

// What each operator, strcmp, a mapping and member_array make of a and b.
mixed *compared(string a, string b) {
  return ({ a == b, a != b, a < b, a <= b, a > b, a >= b, strcmp(a, b), loop_lt(a, b),
            sizeof(([ a : 1, b : 2 ])), member_array(b, ({ a, b })) });
}

void test_operators_read_every_byte() {
  mixed *rows = ROWS;
  // Each result leads with its row number: "%O" shows a text cut at a NUL.
  for (int i = 0; i < sizeof(rows); i++) {
    string a = rows[i][0], b = rows[i][1];
    int o = rows[i][2];
    mixed *want = ({ i, o == 0, o != 0, o < 0, o <= 0, o > 0, o >= 0, o, o < 0, o ? 2 : 1, o ? 1 : 0 });
    // The literals are shared strings; a range makes a private copy of each.
    EXPECT_EQ(want, ({ i }) + compared(a, b));
    EXPECT_EQ(want, ({ i }) + compared(a[0..], b[0..]));
    EXPECT_EQ(({ i, -o }), ({ i, strcmp(b, a) }));
  }
}

// Positions in `order` of the elements of `got`; member_array tells texts
// apart by all their bytes, where "%O" would show them cut at a NUL.
int *positions(string *got, string *order) {
  return map(got, (: member_array($1, $(order)) :));
}

void test_sorting_and_extremes_read_every_byte() {
  string *ascending = ({ "\0a", "\0b", "a", "ab", "ab\0", "ab\0cd", "ab\0ce" });
  string *mixed_up = ({ "ab\0ce", "\0b", "ab", "ab\0cd", "\0a", "ab\0", "a" });
  EXPECT_EQ(({ 0, 1, 2, 3, 4, 5, 6 }), positions(sort_array(mixed_up, 1), ascending));
  EXPECT_EQ(({ 6, 5, 4, 3, 2, 1, 0 }), positions(sort_array(mixed_up, -1), ascending));
  mixed *rows = sort_array(({ ({ "ab\0ce", 1 }), ({ "ab\0", 2 }), ({ "ab\0cd", 3 }) }), 1);
  EXPECT_EQ(({ 2, 3, 1 }), map(rows, (: $1[1] :)));
  EXPECT_EQ(({ 6, 0 }), positions(({ max(mixed_up), min(mixed_up) }), ascending));
}

int which(string s) {
  switch (s) {
    case "ab\0cd": return 1;
    case "ab\0ce": return 2;
    case "ab": return 3;
    case "\0": return 4;
    default: return 0;
  }
}

void test_switch_tells_texts_apart_after_a_nul() {
  EXPECT_EQ(({ 1, 2, 2, 3, 0, 4, 0, 0 }),
            ({ which("ab\0cd"), which("ab\0ce"), which("ab\0ce"[0..]), which("ab"), which("ab\0"),
               which("\0"[0..]), which(""), which("ab\0cf"[0..]) }));
}

string *tests() {
  return ({ "test_operators_read_every_byte", "test_sorting_and_extremes_read_every_byte",
            "test_switch_tells_texts_apart_after_a_nul" });
}
