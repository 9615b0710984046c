// The regular-expression engine through its C++ interface: group positions,
// the ed-compatible syntax, the compiled form, error routing and the budget.
#include "packages/core/regexp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct engine_user_t {
  explicit engine_user_t(int user) { regexp_user = user; regexp_error = nullptr; }
  ~engine_user_t() { regexp_user = 0; }
};

regexp_ptr compile(const char *pattern, int excompat = 0) {
  return regexp_ptr(regcomp(reinterpret_cast<const unsigned char *>(pattern), excompat));
}

std::string group(const regexp *r, int n) {
  if (!r->startp[n]) return "<unset>";
  return std::string(r->startp[n], r->endp[n]);
}

TEST(RegexpEngine, GroupsOfBothSyntaxes) {
  // pattern, ed syntax, subject, whole match, group 1, group 2
  struct row_t {
    const char *pattern;
    int excompat;
    const char *subject, *whole, *g1, *g2;
  } rows[] = {
      {"a\\(b\\)", 1, "xab", "ab", "b", "<unset>"},
      {"a\\(b\\)", 0, "a(b)", "a(b)", "<unset>", "<unset>"},
      {"a(b)", 1, "a(b)", "a(b)", "<unset>", "<unset>"},
      {"(a|b)(c*)", 0, "zbccd", "bcc", "b", "cc"},
      {"(x)|(y)", 0, "y", "y", "<unset>", "y"},
      // The last pass through a loop sets the group.
      {"^(a|b)*$", 0, "abab", "abab", "b", "<unset>"},
      {"\\(x*\\)y", 1, "xxy", "xxy", "xx", "<unset>"},
      {"\\<.", 0, ".ab", ".", "<unset>", "<unset>"},
      {"ab*", 0, "abbbc", "abbb", "<unset>", "<unset>"},
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.pattern);
    regexp_ptr r = compile(row.pattern, row.excompat);
    ASSERT_TRUE(r);
    ASSERT_EQ(1, regexec(r.get(), row.subject));
    EXPECT_EQ(row.whole, group(r.get(), 0));
    EXPECT_EQ(row.g1, group(r.get(), 1));
    EXPECT_EQ(row.g2, group(r.get(), 2));
  }
}

TEST(RegexpEngine, CompiledFormAndSearchHints) {
  regexp_ptr r = compile("ab*");
  ASSERT_TRUE(r);
  // magic, the top-level alternative, then the literal "a" and the repeat
  // over the literal "b".
  const unsigned char *p = reinterpret_cast<const unsigned char *>(r->program);
  EXPECT_EQ(0x9C, p[0]);
  EXPECT_EQ(6, p[1]);
  EXPECT_EQ(8, p[4]);
  EXPECT_STREQ("a", r->program + 7);
  EXPECT_EQ(10, p[9]);
  EXPECT_EQ(8, p[12]);
  EXPECT_STREQ("b", r->program + 15);
  EXPECT_EQ('a', r->regstart);
  EXPECT_EQ(0, r->reganch);

  r = compile("^x");
  EXPECT_EQ(1, r->reganch);
  // A branch that starts with a star must contain its longest literal (the
  // later of equal ones).
  r = compile("z*abc.*def");
  ASSERT_TRUE(r->regmust);
  EXPECT_EQ(std::string("def"), std::string(r->regmust, r->regmlen));
  r = compile("a|b");
  EXPECT_EQ(nullptr, r->regmust);
  EXPECT_EQ(0, r->regstart);
}

TEST(RegexpEngine, ErrorsGoWhereTheUserSays) {
  {
    engine_user_t efun(REGEXP_USER_EFUN);
    EXPECT_FALSE(compile("a**"));
    EXPECT_STREQ("nested *?+\n", regexp_error);
    EXPECT_FALSE(regcomp(nullptr, 0));
    EXPECT_STREQ("NULL argument\n", regexp_error);
    EXPECT_EQ(0, regexec(nullptr, "x"));
    EXPECT_STREQ("NULL parameter\n", regexp_error);
    regexp_ptr r = compile("x");
    r->program[0] = 0;
    EXPECT_EQ(0, regexec(r.get(), "x"));
    EXPECT_STREQ("corrupted program\n", regexp_error);
    // ed syntax: "\{" is still refused, plain braces are literal.
    EXPECT_FALSE(compile("a\\{2\\}", 1));
    EXPECT_STREQ("sorry, unimplemented operator\n", regexp_error);
    EXPECT_TRUE(compile("a{2}", 1));
  }
  {
    // Any other user: the text is dropped.
    engine_user_t nobody(0);
    EXPECT_FALSE(compile("[a"));
    EXPECT_EQ(nullptr, regexp_error);
  }
}

TEST(RegexpEngine, TooBigPatternsAreRefused) {
  engine_user_t efun(REGEXP_USER_EFUN);
  std::string big;
  while (big.size() < 40000) big += "(a|b)";
  EXPECT_FALSE(compile(big.substr(0, 50).c_str()));
  EXPECT_STREQ("too many ()\n", regexp_error);
  std::string sets;
  while (sets.size() < 40000) sets += "[a-z]";
  EXPECT_FALSE(compile(sets.c_str()));
  EXPECT_STREQ("regexp too big\n", regexp_error);
}

TEST(RegexpEngine, BacktrackingIsBounded) {
  engine_user_t efun(REGEXP_USER_EFUN);
  // Exponential backtracking: every split of the a's is tried.
  regexp_ptr r = compile("^(a|a)*x");
  std::string as(40, 'a');
  EXPECT_EQ(REGEXEC_TOO_COMPLEX, regexec(r.get(), as.c_str()));
  EXPECT_STREQ("regexp too complex\n", regexp_error);
  // Deep recursion: one level per pass through the group.
  r = compile("^(ab)*$");
  std::string deep;
  while (deep.size() < 1024 * 1024) deep += "ab";
  EXPECT_EQ(REGEXEC_TOO_COMPLEX, regexec(r.get(), deep.c_str()));
  // Just inside the depth limit the match completes on the native stack.
  EXPECT_EQ(1, regexec(r.get(), deep.substr(0, 3000).c_str()));
  EXPECT_EQ(0, regexec(r.get(), (deep.substr(0, 3000) + "a").c_str()));
}

}  // namespace
