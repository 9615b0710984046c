// sscanf: conversions, counts and what is left untouched.
#include <test.h>

// Runs sscanf with up to three variables (preset to "-") and returns
// ({ count, a, b, c }).
mixed *scan(string input, string format) {
  mixed a = "-", b = "-", c = "-";
  int n = sscanf(input, format, a, b, c);
  return ({ n, a, b, c });
}

void test_conversions() {
  // ({ input, format, ({ count, a, b, c }) })
  mixed *cases = ({
    ({ "12 apples", "%d %s", ({ 2, 12, "apples", "-" }) }),
    ({ "x-5", "%s%d", ({ 2, "x-", 5, "-" }) }),
    ({ "abc", "%s def", ({ 0, "-", "-", "-" }) }),
    ({ "abc def", "abc", ({ 1, " def", "-", "-" }) }),
    ({ "1 2", "%*d %d", ({ 2, 2, "-", "-" }) }),
    ({ "abb", "%(b+)", ({ 0, "-", "-", "-" }) }),
    ({ "bba", "%(b+)%s", ({ 2, "bb", "a", "-" }) }),
    ({ "val0x1F", "%s%x", ({ 2, "val", 31, "-" }) }),
    ({ "val1F", "%s%x", ({ 1, "val1F", "-", "-" }) }),
    ({ "0x1f", "%x", ({ 1, 31, "-", "-" }) }),
    ({ "  -42z", "%d%s", ({ 2, -42, "z", "-" }) }),
    ({ "3.5e2 x", "%f %s", ({ 2, 350.0, "x", "-" }) }),
    ({ "abc.5", "%s%f", ({ 2, "abc", 0.5, "-" }) }),
    ({ "50%", "%d%%", ({ 1, 50, "-", "-" }) }),
    ({ "a%b", "%s%%%s", ({ 3, "a", "b", "-" }) }),
    ({ "key=value", "%s=%s", ({ 2, "key", "value", "-" }) }),
    ({ "k:", "%s:%s", ({ 2, "k", "", "-" }) }),
    ({ "1,2,3", "%d,%d,%d", ({ 3, 1, 2, 3 }) }),
    ({ "1,x,3", "%d,%d,%d", ({ 1, 1, "-", "-" }) }),
    ({ "name: ab12cd", "name: %s%(cd)", ({ 2, "ab12", "cd", "-" }) }),
    ({ "ab", "%s%(x)", ({ 1, "ab", "-", "-" }) }),
    ({ "abc", "%*s%(c)", ({ 2, "c", "-", "-" }) }),
    ({ "", "%s", ({ 1, "", "-", "-" }) }),
    ({ "", "%d", ({ 0, "-", "-", "-" }) }),
    ({ "7", "%d%s", ({ 2, 7, "", "-" }) }),
    // Multi-byte text is bytes to sscanf: a literal in the middle still splits.
    ({ "\u00e9t\u00e9 \u00e0 Paris", "%s \u00e0 %s", ({ 2, "\u00e9t\u00e9", "Paris", "-" }) }),
    ({ "\u65e5\u672c42", "%s%d", ({ 2, "\u65e5\u672c", 42, "-" }) }),
    // Both texts run to their length: a NUL is a byte like any other.
    ({ "shutdown\0", "%s", ({ 1, "shutdown\0", "-", "-" }) }),
    ({ "ab\0cd,xy", "%s,%s", ({ 2, "ab\0cd", "xy", "-" }) }),
    ({ "ab\0cdZ5", "ab\0cdZ%d", ({ 1, 5, "-", "-" }) }),
    ({ "ab\0x", "ab\0%s", ({ 1, "x", "-", "-" }) }),
    ({ "ab", "ab\0%s", ({ 0, "-", "-", "-" }) }),
    ({ "ab\0cd", "ab", ({ 1, "\0cd", "-", "-" }) }),
    ({ "12\0z", "%d%s", ({ 2, 12, "\0z", "-" }) }),
    ({ "1.5\0z", "%f%s", ({ 2, 1.5, "\0z", "-" }) }),
    ({ "a\0b7", "%s%d", ({ 2, "a\0b", 7, "-" }) }),
    ({ "v\0w0x1f", "%s%x", ({ 2, "v\0w", 31, "-" }) }),
    ({ "a\0b.5", "%s%f", ({ 2, "a\0b", 0.5, "-" }) }),
    ({ "a\0b%c", "%s%%%s", ({ 3, "a\0b", "c", "-" }) }),
    // A %(...) conversion reads its subject to the end, past a NUL.
    ({ "a\0bcd", "%s%(cd)", ({ 2, "a\0b", "cd", "-" }) }),
    ({ "a\0b", "%(a.b)", ({ 1, "a\0b", "-", "-" }) }),
    ({ "admin\0;evil", "%(^[a-z]+$)", ({ 0, "-", "-", "-" }) }),
    ({ "admin\0;evil", "%([a-z]+)%s", ({ 2, "admin", "\0;evil", "-" }) }),
  });
  foreach (mixed *c in cases)
    EXPECT_EQ(({ c[0], c[1], c[2] }), ({ c[0], c[1], scan(c[0], c[1]) }));
}

void test_format_errors() {
  mixed a, b;
  // ({ input, format, error text })
  mixed *cases = ({
    ({ "1", "%d%", "Format string cannot end in '%' in sscanf()" }),
    ({ "1", "%q", "Bad type : '%q' in sscanf() format string" }),
    ({ "ab", "%s%s", "Illegal to have 2 adjacent %s's in format string in sscanf()" }),
    ({ "ab", "%s%", "Format string can't end in '%'." }),
    ({ "ab", "%s%q", "Bad type : '%q' in sscanf() format string" }),
    ({ "ab", "%(ab", "Bad regexp format: '%(ab' in sscanf format string" }),
    ({ "ab", "%s%(ab", "Bad regexp format : '%(ab' in sscanf format string" }),
    ({ "ab", "%([b-a])", "invalid [] range" }),
    ({ "ab", "%(a\0b)", "Bad regexp format: the pattern holds a NUL byte in sscanf format string" }),
    // A message quotes a NUL of the format as \x00, and stays whole.
    ({ "1", "%*", "Format string cannot end in '%' in sscanf()" }),
    ({ "1", "%\0", "Bad type : '%\\x00' in sscanf() format string" }),
    ({ "ab", "%s%\0", "Bad type : '%\\x00' in sscanf() format string" }),
    ({ "ab", "%(a\0", "Bad regexp format: '%(a\\x00' in sscanf format string" }),
    ({ "ab", "%s%(a\0", "Bad regexp format : '%(a\\x00' in sscanf format string" }),
  });
  foreach (mixed *c in cases)
    EXPECT_EQ(({ c[1], "*" + c[2] + "\n" }), ({ c[1], catch(sscanf(c[0], c[1], a, b)) }));
  // The end of the format is checked even after earlier matches.
  EXPECT_ERROR("Format string cannot end in '%' in sscanf()", sscanf("12", "%d%", a));
  EXPECT_ERROR("Too few arguments to sscanf()", sscanf("1 2", "%d %d", a));
  EXPECT_ERROR("Too few arguments to sscanf().", sscanf("x5", "%s%d", a));
}

void test_values_stored_and_left_alone() {
  int n;
  string s = "keep";
  float f;
  // A conversion that never ran leaves its variable as it was.
  EXPECT_EQ(1, sscanf("5 x", "%d %d", n, s));
  EXPECT_EQ(5, n);
  EXPECT_EQ("keep", s);
  EXPECT_EQ(1, sscanf("2.25", "%f", f));
  EXPECT_EQ(2.25, f);
  // Stored strings are private copies.
  string t;
  sscanf("abc", "%s", t);
  t[0] = 'x';
  EXPECT_EQ("xbc", t);
}

void test_regexp_conversion_is_bounded() {
  string big = "ab", s;
  while (strlen(big) < 1024 * 1024) big += big;
  EXPECT_ERROR("regexp too complex", sscanf(big, "%((ab)*)", s));
  EXPECT_EQ(1, sscanf(big, "%([ab]*)", s));
  EXPECT_EQ(1024 * 1024, strlen(s));
}

string *tests() {
  return ({ "test_conversions", "test_format_errors", "test_values_stored_and_left_alone",
            "test_regexp_conversion_is_bounded" });
}
