// A text with more holders than its count can tell (past 65,535 the count
// wraps to 0 and the block stays for good) is never written in place: what
// one holder makes of its copy leaves every other holder's text as it was,
// and letting go of the copy or of all the holders frees nothing still read.
#include <test.h>

// 70,000 holders of s, in arrays the harness's array size allows.
mixed *crowd(string s) {
  mixed *arrays = ({});
  for (int i = 0; i < 7; i++) arrays += ({ allocate(10000, s) });
  return arrays;
}

// A text made at run time, in a block of its own.
string fresh(string t) { return t[0..0] + t[1..]; }

string set_first(string t) {
  t[0] = 'X';
  return t;
}

string set_range(string t) {
  t[0..0] = "X";
  return t;
}

// Rows of a text, what one holder does with its own copy, and what that
// gives.
#define ROWS ({ \
  ({ "Admin", (: map($1, (: $1 == 'A' ? 'g' : $1 :)) :), "gdmin" }), \
  ({ "xab", (: filter($1, (: $1 != 'x' :)) :), "ab" }), \
  ({ "ab", (: capitalize :), "Ab" }), \
  ({ "AB", (: lower_case :), "ab" }), \
  ({ "ab", (: upper_case :), "AB" }), \
  ({ "ab", (: set_first :), "Xb" }), \
  ({ "ab", (: set_range :), "Xb" }), \
})

void test_a_text_past_its_count_keeps_every_holders_text() {
  mixed *rows = ROWS;
  for (int i = 0; i < sizeof(rows); i++) {
    string text = rows[i][0];
    string s = fresh(text);
    mixed *held = crowd(s);
    mixed got = evaluate(rows[i][1], s);
    // The holders go before s is read again: a new reference would hide a
    // count the writer left wrong.
    held = 0;
    EXPECT_EQ(({ i, rows[i][2], text }), ({ i, got, s }));
  }
}

string *tests() { return ({ "test_a_text_past_its_count_keeps_every_holders_text" }); }
