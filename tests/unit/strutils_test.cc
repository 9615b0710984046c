#include "base/internal/strutils.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unicode/ucnv.h>
#include <utf8cpp/utf8.h>

#include <cstring>
#include <string>

#include "base/internal/EGCIterator.h"
#include "base/internal/rc.h"

namespace {

std::string S(const char *s, size_t n) { return std::string(s, n); }

TEST(Utf8, ValidateTable) {
  struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"\xc0\x80", false},              // overlong NUL
      {"\xe0\x80\xaf", false},          // overlong slash
      {"\xed\xa0\x80", false},          // surrogate
      {"\xed\x9f\xbf", true},           // last before the surrogates
      {"\xf4\x8f\xbf\xbf", true},       // U+10FFFF
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"ab\xe2\x82", false},            // ends inside a sequence
      {"\x80", false},                  // stray trail byte
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      // runs of ASCII longer than a word before, between and after sequences
      {"0123456789abcdef\xc3\xa9" "0123456789abcdef", true},
      {"01234567\xc0\x80", false},
      {"0123456789abcde\xe2\x82", false},
      {"\xe2\x82" "0123456789abcdef", false},
      {"0123456789abcdefg\xff" "0123456789abcdef", false},
  };
  for (auto &c : cases) {
    EXPECT_EQ(u8_validate(c.text.c_str()), c.valid) << c.text;
    EXPECT_EQ(u8_validate(c.text.data(), c.text.size()), c.valid) << c.text;
  }
}

TEST(Utf8, CountedValidationLooksPastEmbeddedNul) {
  std::string bad = S("ok\0\xc0\x80", 5);
  EXPECT_TRUE(u8_validate(bad.c_str()));  // the C-string form stops at the NUL
  EXPECT_FALSE(u8_validate(bad.data(), bad.size()));
  std::string good = S("ok\0\xc3\xa9", 5);
  EXPECT_TRUE(u8_validate(good.data(), good.size()));
}

// Every sequence of up to four bytes drawn from the bytes at the edges of the
// UTF-8 classes agrees with an independent validator.
TEST(Utf8, ValidateAgreesWithAReferenceDecoder) {
  const unsigned char edges[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2,
                                 0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
  const size_t n = sizeof edges;
  int mismatches = 0;
  for (size_t len = 1; len <= 4; len++) {
    size_t total = 1;
    for (size_t i = 0; i < len; i++) total *= n;
    for (size_t k = 0; k < total; k++) {
      char buf[4];
      size_t v = k;
      for (size_t i = 0; i < len; i++, v /= n) buf[i] = static_cast<char>(edges[v % n]);
      bool expected = utf8::is_valid(buf, buf + len);
      if (u8_validate(buf, len) != expected && ++mismatches < 10) {
        ADD_FAILURE() << "length " << len << " starting " << std::hex << (buf[0] & 0xff);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Utf8, TruncateDropsAnIncompleteTail) {
  struct {
    std::string bytes;
    int len;
    int kept;
  } cases[] = {
      {"\xe2\x82", 2, 0},          {"\xe2\x82\xac", 3, 3},     {"a\xe2\x82", 3, 1},
      {"abc", 3, 3},               {"ab", 0, 0},               {"ab", -1, -1},
      {"a\xc3", 2, 1},             {"\xc3\xa9", 2, 2},         {"\xf0\x9f\x98", 3, 0},
      {"\xf0\x9f", 2, 0},          {"x\xf0", 2, 1},            {"\xf0\x9f\x98\x80", 4, 4},
      {"\xe0\x80", 2, 2},          // e0 80 can never complete: kept
      {"\xf4\x90\x80", 3, 3},      // above U+10FFFF: kept
      {"\x80\x80", 2, 2},          {"\xed\xa0", 2, 2},         {"\xe2\x82\xac", 2, 0},
  };
  for (auto &c : cases) {
    EXPECT_EQ(u8_truncate(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.len), c.kept)
        << c.bytes << " " << c.len;
  }
}

TEST(Utf8, CountsCodePointsAndClusters) {
  std::string t = "e\xcc\x81\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa!";
  EXPECT_EQ(u8_codepoint_count(t.data(), t.size()), 5u);
  EXPECT_EQ(u8_egc_count(t.data(), static_cast<int>(t.size())), 3);
  EXPECT_EQ(u8_egc_count("", -1), 0);
}

// The ASCII shortcut must agree with the break iterator on every text it
// accepts, and step aside (-1) for anything else.
TEST(Utf8, AsciiClusterCountMatchesBreakIterator) {
  const std::string cases[] = {
      "",
      "a",
      "abcdefgh",
      "a\r\nb",
      "\r\n\r\n",
      "\r\r\n",
      "\n\r",
      "x\r",
      "\r",
      S("a\0b\r\0\n", 6),
      "0123456789abcdef\r\n0123456789abcdef",
      "tab\tand\x1b[1mescape\x7f",
  };
  for (const auto &t : cases) {
    EGCIterator it(t.data(), static_cast<int>(t.size()));
    ASSERT_TRUE(it.ok());
    int walked = 0;
    while (it.next() != EGCIterator::DONE) walked++;
    EXPECT_EQ(ascii_egc_count(t.data(), t.size()), walked) << t;
    EXPECT_EQ(u8_egc_count(t.data(), static_cast<int>(t.size())), walked) << t;
  }
  // A high byte anywhere, in the word-wide part or the tail, declines.
  for (size_t at : {0u, 7u, 8u, 15u, 16u}) {
    std::string t(17, 'a');
    t[at] = '\xc3';
    EXPECT_EQ(ascii_egc_count(t.data(), t.size()), -1) << at;
  }
  EXPECT_EQ(u8_egc_count("\xc3\xa9\r\n", -1), 2);
}

// A count taken by the shortcut leaves the iterator where index lookups
// expect it.
TEST(Utf8, SmartIteratorIndexesAfterAsciiCount) {
  const char t[] = "ab\r\ncd";
  EGCSmartIterator it(t, 6);
  EXPECT_EQ(it.count(), 5);
  EXPECT_EQ(it.index_to_offset(4), 5);
  EXPECT_EQ(it.index_to_offset(2), 2);
  EXPECT_EQ(it.index_to_offset(3), 4);
  EXPECT_EQ(it.index_to_offset(5), 6);
  EXPECT_EQ(it.index_to_offset(-1), 5);
  EXPECT_EQ(it.index_to_offset(6), -1);
}

class Utf8Width : public ::testing::Test {
 protected:
  void SetUp() override { CONFIG_INT(CFG_SPRINTF_ADD_JUSTIFIED_IGNORE_ANSI) = 1; }
};

TEST_F(Utf8Width, ColumnsOfText) {
  struct {
    std::string text;
    int ansi;
    int width;
  } cases[] = {
      {"abc", 1, 3},
      {"\xe4\xb8\xad", 1, 2},                                      // CJK ideograph
      {"e\xcc\x81", 1, 1},                                         // combining accent
      {"\xf0\x9f\x98\x80", 1, 2},                                  // emoji
      {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", 1, 2},      // emoji ZWJ emoji
      {"\xe2\x80\x8d" "a" "b", 1, 1},                              // ZWJ hides the next code point
      {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 1, 2},                  // emoji + skin tone
      {"\xf0\x9f\x8f\xbd", 1, 2},                                  // skin tone alone
      {"\x1b[1;31mred\x1b[0m", 1, 3},
      {"\x1b[1;31mred\x1b[0m", 0, 12},                             // ESC itself is non-printing
      {"\x1b[1;31xred", 1, 9},                                     // not a colour sequence
      {"\x1b[12", 1, 3},                                           // incomplete at the end
      {"\x1b", 1, 0},
      {"tab\there", 1, 7},
      {"\xef\xbf\xbe", 1, 0},                                      // non-character U+FFFE
      {"\xee\x80\x80", 1, 1},                                      // private use
      {"\xc2\xa1", 1, 1},                                          // ambiguous
      {"\xea\xb0\x80\xe1\x85\xa1", 1, 2},                          // Hangul syllable + jamo vowel
      {"\xff\xfe", 1, 2},                                          // two ill-formed bytes
      {"\xe2\x82", 1, 1},                                          // one truncated sequence
      {"\xef\xbc\xa1", 1, 2},                                      // fullwidth A
      {"abcdefgh\x1b[1mijklmnopqrst\x1b[0m\x7fuvwxyz0", 1, 27},       // plain runs, colours, DEL
      {"abcdefg\xe4\xb8\xadhijklmnop\xe2\x80\x8dqrstuvw", 1, 24},   // wide and ZWJ inside runs
  };
  for (auto &c : cases) {
    CONFIG_INT(CFG_SPRINTF_ADD_JUSTIFIED_IGNORE_ANSI) = c.ansi;
    EXPECT_EQ(u8_width(c.text.data(), c.text.size()), static_cast<size_t>(c.width)) << c.text;
  }
}

TEST_F(Utf8Width, LengthBoundsTheWalkAndNulIsOneColumn) {
  EXPECT_EQ(u8_width("abcdef", 4), 4u);
  EXPECT_EQ(u8_width("\xe4\xb8\xad\xe4\xb8\xad", 4), 3u);  // a cut second ideograph is one U+FFFD
  EXPECT_EQ(u8_width("ab\0cd", 5), 5u);
  EXPECT_EQ(u8_width("", 0), 0u);
}

TEST_F(Utf8Width, TextWiderThanTheLargestInt) {
  // 2^31 + 2^26 columns of "a", from one block of 64 MiB mapped again and
  // again: the text costs the memory of one block.
  const size_t block = size_t{64} << 20, blocks = 33, total = block * blocks;
  int fd = memfd_create("wide_text", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(block)), 0);
  void *fill = mmap(nullptr, block, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(fill, MAP_FAILED);
  memset(fill, 'a', block);
  munmap(fill, block);
  auto *text = static_cast<char *>(mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  ASSERT_NE(text, MAP_FAILED);
  bool mapped = true;
  for (size_t i = 0; i < blocks; i++) {
    mapped = mapped && mmap(text + i * block, block, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
  }
  close(fd);
  if (mapped) EXPECT_EQ(u8_width(text, total), total);
  munmap(text, total);
  EXPECT_TRUE(mapped);
}

TEST(Utf8, FindOnClusterBoundaries) {
  struct {
    std::string hay;
    std::string needle;
    bool reverse;
    int offset;
  } cases[] = {
      {"a\r\nb", "\n", false, 2},                    // short ASCII needles skip the boundary test
      {"e\xcc\x81" "e", "e", false, 0},
      {"e\xcc\x81" "e", "\xcc\x81", false, -1},     // only inside a cluster
      {"xe\xcc\x81" "ae", "e\xcc\x81", false, 1},
      {"ae\xcc\x81" "e", "e", true, 4},
      {"e\xcc\x81" "e\xcc\x81", "e", true, -1},      // reverse always tests boundaries
      {"abcabc", "bc", true, 4},
      {"abcabc", "", false, 0},
      {"abcabc", "", true, 6},
      {"ab", "abc", false, -1},
      {"caf\xc3\xa9", "\xa9", false, -1},         // a trail byte is never a boundary
      {"caf\xc3\xa9", "\xa9", true, -1},
      {"caf\xc3\xa9 caf\xc3\xa9", "caf\xc3\xa9", false, 0},
      {"caf\xc3\xa9 caf\xc3\xa9", "caf\xc3\xa9", true, 6},
      // Needles longer than a few bytes, overlapping themselves, where the
      // nearest byte-wise matches lie inside clusters.
      {"abcdeabcde\xcc\x81" "abcde", "abcdeabcde", true, -1},
      {"abcdeabcdeabcde\xcc\x81", "abcdeabcde", true, 0},
      {"abcdeabcdeabcde\xcc\x81" "x", "abcdeabcde", false, 0},
      {"\xcc\x81xyxyxyxyxy\xcc\x81" "xyxyxyxyxy", "xyxyxyxyxy", false, 14},
      {"\xcc\x81xyxyxyxyxy\xcc\x81" "xyxyxyxyxy\xcc\x81", "xyxyxyxyxy", true, -1},
      {"xyxyxyxyxyxyxyxyxyxy\xcc\x81", "xyxyxyxyxy", true, 8},
      {"xyxyxyxyxy\xcc\x81" "xyxyxyxyxy", "xyxyxyxyxy", false, 12},
      {"aaaaaaaaaaaa", "aaaaaaaaaa", true, 2},
  };
  for (auto &c : cases) {
    EGCIterator it(c.hay.data(), static_cast<int>(c.hay.size()));
    EXPECT_EQ(u8_egc_find_as_offset(it, c.needle.data(), c.needle.size(), c.reverse), c.offset)
        << c.hay << " / " << c.needle << (c.reverse ? " reverse" : "");
  }
}

TEST(Utf8, FindStaysWithinTheSearchedLength) {
  const char *text = "abcdef";
  EGCIterator it(text, 4);  // only "abcd" is searched
  EXPECT_EQ(u8_egc_find_as_offset(it, "de", 2, false), -1);
  EXPECT_EQ(u8_egc_find_as_offset(it, "cde", 3, false), -1);
  EXPECT_EQ(u8_egc_find_as_offset(it, "cd", 2, false), 2);
  EXPECT_EQ(u8_egc_find_as_offset(it, "de", 2, true), -1);
}

TEST_F(Utf8Width, TruncateBelowWidth) {
  struct {
    std::string text;
    size_t max_width;
    bool for_line;
    bool before_newline;
    size_t len, width;
  } cases[] = {
      {"hello world", 8, true, false, 5, 5},
      {"hello world", 8, false, false, 8, 8},
      {"hello world", 3, false, false, 3, 3},
      {"hello world", 3, true, false, 5, 5},
      {"hello world", 20, true, false, 11, 11},
      {"hello world", 6, true, false, 5, 5},  // the cut lands on the blank
      {"aaaa bbbb cccc", 12, true, false, 9, 9},
      {"   abcdefgh", 5, true, false, 5, 5},     // only blanks before the break: cut stays
      {"abcdefgh\nxy", 4, true, false, 8, 8},   // no break before: the word is kept up to the newline
      {"ab\ncd", 10, false, true, 2, 2},
      {"\nab", 10, false, true, 0, 0},
      {"\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad", 5, false, false, 6, 4},  // never half a wide character
      {"\xe4\xb8\xad", 1, false, false, 3, 2},  // the first cluster alone is too wide
      {"e\xcc\x81" "e\xcc\x81" "e\xcc\x81", 2, false, false, 6, 2},
      {"\x1b[1mbold\x1b[0m text", 4, false, false, 12, 4},  // the closing sequence stays with the text
      {"", 5, true, true, 0, 0},
  };
  for (auto &c : cases) {
    size_t len = 999, width = 999;
    u8_truncate_below_width(c.text.data(), c.text.size(), c.max_width, c.for_line, c.before_newline, &len, &width);
    EXPECT_EQ(len, c.len) << c.text << " @" << c.max_width;
    EXPECT_EQ(width, c.width) << c.text << " @" << c.max_width;
  }
}

TEST(Utf8, CharacterAtClusterIndex) {
  struct {
    std::string text;
    int index;
    int result;
  } cases[] = {
      {"h\xc3\xa9llo", 1, 0xe9},  {"e\xcc\x81", 0, -1},  {"hello", 5, 0},      {"hello", 6, -2},
      {"hello", -1, 'o'},         {"hello", -5, 'h'},     {"hello", -6, -2},    {"", 0, 0},
      {"\xf0\x9f\x98\x80x", 0, 0x1f600},                  {"a\r\nb", 1, -1},
  };
  for (auto &c : cases) {
    EXPECT_EQ(u8_egc_index_as_single_codepoint(c.text.data(), static_cast<int>(c.text.size()), c.index), c.result)
        << c.text << " [" << c.index << "]";
  }
}

TEST(Utf8, ReplaceCodepointAtClusterIndex) {
  struct {
    std::string text;
    int index;
    int codepoint;
    std::string result;
  } cases[] = {
      {"h\xc3\xa9llo", 1, 'a', "hallo"},
      {"hello", 1, 0xe9, "h\xc3\xa9llo"},
      {"hello", -1, 0x20ac, "hell\xe2\x82\xac"},
      {"hello", 0, 0x1f600, "\xf0\x9f\x98\x80" "ello"},
      {"\xf0\x9f\x98\x80!", 0, 'x', "x!"},
      {"hello", 9, 'x', "untouched"},
  };
  for (auto &c : cases) {
    EGCSmartIterator it(c.text.data(), static_cast<int>(c.text.size()));
    char dst[32] = "untouched";
    u8_copy_and_replace_codepoint_at(it, dst, c.index, c.codepoint);
    EXPECT_EQ(std::string(dst), c.result) << c.text << " [" << c.index << "]";
  }
}

TEST(Utf8, ConvertEncoding) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter *latin1 = ucnv_open("ISO-8859-1", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(u8_convert_encoding(latin1, "\xc3\xa9", 2), "\xe9");
  EXPECT_EQ(u8_convert_encoding(latin1, "caf\xc3\xa9!", 6), "caf\xe9!");
  EXPECT_EQ(u8_convert_encoding(latin1, "", 0), "");
  EXPECT_EQ(u8_convert_encoding(nullptr, "abc", 3), "");
  ucnv_close(latin1);
}

}  // namespace
