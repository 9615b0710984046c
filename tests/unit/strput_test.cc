/*
 * Checks that strput copies a C string up to a limit pointer, keeps the terminator inside it and
 * returns where the text ends, so that calls can be chained.
 */
#include "base/internal/strput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Strput, CopiesUpToTheLimit) {
  struct {
    size_t room;
    const char *src;
    const char *copied;
  } cases[] = {
      {4, "abcde", "abc"}, {10, "ab", "ab"}, {3, "ab", "ab"}, {2, "ab", "a"}, {1, "ab", ""}, {5, "", ""},
  };
  for (auto &c : cases) {
    char buf[16];
    memset(buf, '#', sizeof buf);
    char *end = strput(buf, buf + c.room, c.src);
    EXPECT_STREQ(buf, c.copied) << c.room << " " << c.src;
    EXPECT_EQ(end, buf + strlen(c.copied));
    EXPECT_EQ(buf[c.room], '#') << "wrote past the limit";
  }
}

TEST(Strput, CallsChain) {
  char buf[8];
  char *limit = buf + sizeof buf;
  char *p = strput(buf, limit, "one");
  p = strput(p, limit, ", ");
  p = strput(p, limit, "two");
  // Of the 8 bytes, 3 + 2 go to the first texts and one to the terminator, leaving two for "two".
  EXPECT_STREQ(buf, "one, tw");
  EXPECT_EQ(p, limit - 1);
  EXPECT_EQ(strput(limit, limit, "x"), limit);  // no room at all: nothing written
}

}  // namespace
