// The efuns regexp and reg_assoc over the regular-expression engine.
#include <test.h>

void test_regexp_on_a_string() {
  // ({ subject, pattern, result })
  mixed *cases = ({
    ({ "abc", "b", 1 }),
    ({ "abc", "^b", 0 }),
    ({ "", "^$", 1 }),
    ({ "abc", "x*", 1 }),
    ({ "abc", "x?", 1 }),
    ({ "a", "ab*", 1 }),
    ({ "abbb", "^ab*$", 1 }),
    ({ "abc", "^ab+$", 0 }),
    ({ "a(b)", "a\\(b\\)", 1 }),
    ({ "ab", "a\\(b\\)", 0 }),
    ({ "x.y", "^\\<.", 1 }),
    ({ "foo bar", "\\<bar\\>", 1 }),
    ({ "foobar", "\\<bar", 0 }),
    ({ "cat", "^(dog|cat|cow)$", 1 }),
    ({ "abab", "^(ab)+$", 1 }),
    ({ "ab1", "[0-9]$", 1 }),
    ({ "a-", "[-z]", 1 }),
    ({ "a]", "[]]", 1 }),
    ({ "abc", "[^abc]", 0 }),
    ({ "\t", "\\t", 1 }),
    ({ "n", "\\n", 1 }),
  });
  // Twice: the second round finds the patterns compiled in the first one
  // evicted or kept, and must not tell the difference.
  for (int round = 0; round < 2; round++)
    foreach (mixed *c in cases)
      EXPECT_EQ(({ c[0], c[1], c[2] }), ({ c[0], c[1], regexp(c[0], c[1]) }));
}

void test_regexp_filters_an_array() {
  mixed *subject = ({ "ab", 1, "cd" });
  EXPECT_EQ(({ "cd" }), regexp(subject, "c"));
  EXPECT_EQ(({ "cd", 3 }), regexp(subject, "c", 1));
  EXPECT_EQ(({ "ab" }), regexp(subject, "c", 2));
  EXPECT_EQ(({ "ab", 1 }), regexp(subject, "c", 3));
  // Only the low 8 bits of the flags count.
  EXPECT_EQ(({ "cd", 3 }), regexp(subject, "c", 0x101));
  EXPECT_EQ(({}), regexp(({}), "("));
}

void test_regexp_errors() {
  // ({ pattern, error text })
  mixed *cases = ({
    ({ "(x*)*", "*+ operand could be empty" }),
    ({ "a**", "nested *?+" }),
    ({ "[z-a]", "invalid [] range" }),
    ({ "[abc", "unmatched []" }),
    ({ "abc)", "unmatched ()" }),
    ({ "(abc", "unmatched ()" }),
    ({ "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "too many ()" }),
    ({ "\\{", "sorry, unimplemented operator" }),
    ({ "]", "unexpected ]" }),
    ({ "*a", "* follows nothing" }),
    ({ "+a", "+ follows nothing" }),
    ({ "?a", "? follows nothing" }),
    ({ "ab\\", "Regular expression cannot end with '\\'.  Use \"\\\\\"." }),
  });
  foreach (mixed *c in cases) EXPECT_EQ(({ c[0], "*" + c[1] + "\n" }), ({ c[0], catch(regexp("x", c[0])) }));
  EXPECT_ERROR("unmatched []", regexp(({ "a" }), "[a"));
  EXPECT_ERROR("3rd argument illegal for regexp(string, string)", regexp("a", "a", 1));
}

void test_reg_assoc() {
  EXPECT_EQ(({ ({ "a", "1", "b", "22", "" }), ({ 0, 7, 0, 7, 0 }) }),
            reg_assoc("a1b22", ({ "[0-9]+" }), ({ 7 })));
  // The match that begins earliest wins, on a tie the earlier pattern.
  EXPECT_EQ(({ ({ "", "ab", " ", "12", "" }), ({ -1, "word", -1, "num", -1 }) }),
            reg_assoc("ab 12", ({ "[0-9]+", "[a-z]+", "[a-z0-9]+" }), ({ "num", "word", "any" }), -1));
  // An empty match moves one character on.
  EXPECT_EQ(({ ({ "", "", "a", "", "b" }), ({ 0, 1, 0, 1, 0 }) }),
            reg_assoc("ab", ({ "x*" }), ({ 1 })));
  EXPECT_EQ(({ ({ "text" }), ({ 5 }) }), reg_assoc("text", ({}), ({}), 5));
  EXPECT_EQ(({ ({ "" }), ({ 0 }) }), reg_assoc("", ({ "a" }), ({ 1 })));
  EXPECT_ERROR("Pattern and token array sizes must be identical.", reg_assoc("a", ({ "a" }), ({})));
  EXPECT_ERROR("Non-string found in pattern array.", reg_assoc("a", ({ 1 }), ({ 1 })));
  EXPECT_ERROR("unmatched ()", reg_assoc("a", ({ "a", "(" }), ({ 1, 2 })));
}

// Deep backtracking is refused, never allowed to exhaust the native stack.
void test_matching_is_bounded_on_a_large_subject() {
  string big = "ab";
  while (strlen(big) < 1024 * 1024) big += big;
  EXPECT_ERROR("regexp too complex", regexp(big, "^(ab)*$"));
  EXPECT_ERROR("regexp too complex", reg_assoc(big, ({ "(a|b)*$" }), ({ 1 })));
  // Patterns that loop without recursing are fine on the same subject.
  EXPECT_EQ(1, regexp(big, "^[ab]*$"));
  EXPECT_EQ(1, regexp(big[0..<2] + "c", "ac$"));
  EXPECT_EQ(0, regexp(big, "abc"));
}

// A subject is judged over its whole length, as pcre_match judges it: a NUL
// byte is a character like any other, which no letter class, no "$" and no
// literal takes for the end.
void test_a_nul_byte_is_part_of_the_subject() {
  // ({ subject, pattern, result }), in the syntax both engines share
  mixed *cases = ({
    ({ "admin\0;evil", "^[a-z]+$", 0 }),
    ({ "admin\0;evil", "^[a-z]+", 1 }),
    ({ "admin\0", "^admin$", 0 }),
    ({ "a\0b", "b$", 1 }),
    ({ "a\0b", "^a.b$", 1 }),
    ({ "a\0b", "^a[^x]b$", 1 }),
    ({ "a\0b", "^a[a-z]b$", 0 }),
    ({ "a\0b", "^a[^a-z]*b$", 1 }),
    ({ "\0", "^$", 0 }),
    ({ "\0", "^.$", 1 }),
    ({ "x\0\0yz", "yz", 1 }),
    ({ "x\0\0yz", "^x.*z$", 1 }),
    ({ "ab\0", "^(ab)+$", 0 }),
    ({ "ab\0ab", "(ab)*ab$", 1 }),
  });
  foreach (mixed *c in cases) {
    EXPECT_EQ(({ c[0], c[1], c[2] }), ({ c[0], c[1], regexp(c[0], c[1]) }));
    EXPECT_EQ(({ c[0], c[1], c[2] }), ({ c[0], c[1], pcre_match(c[0], c[1]) }));
    EXPECT_EQ(({ c[0], c[1], c[2] ? ({ c[0] }) : ({}) }), ({ c[0], c[1], regexp(({ c[0] }), c[1]) }));
  }
  // Word edges: a NUL is no word character.
  EXPECT_EQ(1, regexp("x\0y", "\\<y"));
  EXPECT_EQ(1, regexp("x\0y", "x\\>"));
  // The filter keeps or drops the elements by their whole text.
  EXPECT_EQ(({ "admin", 2 }), regexp(({ "admin\0;evil", "admin" }), "^[a-z]+$", 1));
  EXPECT_EQ(({ "admin\0;evil", 1 }), regexp(({ "admin\0;evil", "admin" }), "^[a-z]+$", 3));
  // reg_assoc cuts the whole text, the part after a NUL included.
  EXPECT_EQ(({ ({ "admin\0;evil" }), ({ 0 }) }), reg_assoc("admin\0;evil", ({ "^[a-z]+$" }), ({ 1 })));
  EXPECT_EQ(({ ({ "", "a", "\0", "bc", "" }), ({ 0, 1, 0, 1, 0 }) }),
            reg_assoc("a\0bc", ({ "[a-z]+" }), ({ 1 })));
  EXPECT_EQ(({ ({ "", "a\0b", "" }), ({ 0, 1, 0 }) }), reg_assoc("a\0b", ({ "a.b" }), ({ 1 })));
}

string *tests() {
  return ({ "test_regexp_on_a_string", "test_regexp_filters_an_array", "test_regexp_errors",
            "test_reg_assoc", "test_matching_is_bounded_on_a_large_subject",
            "test_a_nul_byte_is_part_of_the_subject" });
}
