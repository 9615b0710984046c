/*
 * Exercises the growable text buffer that collects output and can hand it to the interpreter's
 * stack as a string. Each test starts from a zeroed buffer and the fixture's length cap, which is
 * a global setting a test may lower midway. After the test the fixture frees the block still held
 * and expects the string counters to be zero, so a test that frees or gives away its block must
 * leave the buffer pointer null.
 */
#include "base/internal/outbuf.h"

#include <gtest/gtest.h>

#include <string>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/svalue.h"

namespace {

class Outbuf : public ::testing::Test {
 protected:
  void SetUp() override { CONFIG_INT(CFG_MAX_STRING_LENGTH) = 200000; }
  void TearDown() override {
    if (out.buffer) free_malloc_string(out.buffer);
    EXPECT_EQ(allocd_strings, 0u);
    EXPECT_EQ(bytes_distinct_strings, 0u);
  }
  std::string text() const { return out.buffer ? std::string(out.buffer, out.real_size) : ""; }
  // Reads the length kept with the block, so out.buffer must be set first.
  uint32_t capacity() const { return COUNTED_STRLEN(out.buffer); }
  outbuffer_t out{};
};

TEST_F(Outbuf, TextBeyondTheCapIsDropped) {
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 10;
  outbuf_add(&out, "abcde");
  // 5 + 6 bytes against a cap of 10: "fghij" fits and "k" is dropped.
  outbuf_add(&out, "fghijk");
  EXPECT_EQ(text(), "abcdefghij");
  EXPECT_EQ(out.real_size, 10);
  EXPECT_EQ(out.buffer[10], '\0');
  outbuf_addchar(&out, 'z');
  outbuf_add(&out, "more");
  outbuf_addv(&out, "%d", 42);
  EXPECT_EQ(text(), "abcdefghij");
  EXPECT_LE(capacity(), 10u);
}

TEST_F(Outbuf, ExtendGrowsToTwiceTheNeedOrTheCap) {
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 50;
  EXPECT_EQ(outbuf_extend(&out, 100), 50);
  EXPECT_EQ(capacity(), 50u);
  free_malloc_string(out.buffer);
  out = {};

  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 100;
  outbuf_add(&out, "abc");  // a new block holds exactly the text
  EXPECT_EQ(capacity(), 3u);
  outbuf_add(&out, "de");  // grows to 2 * (3 + 2)
  EXPECT_EQ(capacity(), 10u);
  // Ten bytes of capacity and one for the terminator.
  EXPECT_EQ(allocd_bytes, 11u);  // the counters follow the growth
  EXPECT_EQ(outbuf_extend(&out, 45), 45);  // 2 * 50 = the cap
  EXPECT_EQ(capacity(), 100u);
  // Set by hand to stand near the cap: 100 - 90 leaves 10 of the 20 bytes asked for.
  out.real_size = 90;
  EXPECT_EQ(outbuf_extend(&out, 20), 10);  // what is left below the cap
  out.real_size = 100;
  EXPECT_EQ(outbuf_extend(&out, 1), 0);
  out.real_size = 5;
  EXPECT_EQ(text(), "abcde");
}

TEST_F(Outbuf, FormattedTextIsCutTo65535Bytes) {
  std::string big(70000, 'x');
  outbuf_addv(&out, "%s", big.c_str());
  EXPECT_EQ(out.real_size, 65535);
  // The limit holds for one formatted call, not for the buffer, so this text arrives whole behind
  // the first 65535 bytes.
  outbuf_addv(&out, "[%d:%s]", 7, "ok");
  EXPECT_EQ(text().substr(65535), "[7:ok]");
}

TEST_F(Outbuf, NullBufferIsIgnored) {
  outbuf_add(nullptr, "x");
  outbuf_addchar(nullptr, 'x');
  outbuf_addv(nullptr, "%s", "x");
  EXPECT_EQ(allocd_strings, 0u);
}

TEST_F(Outbuf, CharactersAppendOneByOne) {
  for (char c : std::string("hello")) outbuf_addchar(&out, c);
  EXPECT_EQ(text(), "hello");
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 0;
  outbuf_addchar(&out, '!');
  EXPECT_EQ(text(), "hello");
}

}  // namespace

namespace {

TEST_F(Outbuf, PushHandsTheTrimmedBlockToTheStack) {
  svalue_t *before = sp;
  outbuf_push(&out);  // never written: the constant empty string
  ASSERT_EQ(sp, before + 1);
  EXPECT_EQ(sp->type, T_STRING);
  EXPECT_EQ(sp->subtype, STRING_CONSTANT);
  EXPECT_STREQ(sp->u.string, "");
  pop_stack();

  outbuf_add(&out, "abc");
  outbuf_add(&out, "de");  // capacity 10 now
  // The push cuts the block from 10 bytes to 5 and gives it up; pop_stack then frees it, not
  // TearDown.
  outbuf_push(&out);
  EXPECT_EQ(out.buffer, nullptr);
  EXPECT_EQ(sp->subtype, STRING_MALLOC);
  EXPECT_STREQ(sp->u.string, "abcde");
  EXPECT_EQ(COUNTED_STRLEN(sp->u.string), 5u);
  EXPECT_EQ(allocd_bytes, 6u);
  pop_stack();
  EXPECT_EQ(sp, before);
}

}  // namespace
