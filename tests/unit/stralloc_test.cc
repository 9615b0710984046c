/*
 * Exercises the shared-string table and the counted malloc'd strings through global counters,
 * reference counts and the chains themselves. The fixture rebuilds the table before each test and
 * drops it afterwards; a test that needs a certain chain shape calls start() again with a small
 * size. Several tests take a snapshot of the five counters, make and release strings, and compare
 * again, so a missed or doubled release shows as a difference. The settings are process-wide
 * globals, which start() sets anew each time.
 */
#include "base/internal/stralloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

#include "base/internal/outbuf.h"
#include "base/internal/rc.h"

namespace {

struct Counters {
  uint64_t strings, bytes, distinct, distinct_bytes, overhead;
  bool operator==(const Counters &) const = default;
};

Counters counters() {
  return {allocd_strings, allocd_bytes, num_distinct_strings, bytes_distinct_strings, overhead_bytes};
}

// GoogleTest finds this by argument-dependent lookup and prints both sides of a failed comparison
// with it.
std::ostream &operator<<(std::ostream &os, const Counters &c) {
  return os << "{" << c.strings << "," << c.bytes << "," << c.distinct << "," << c.distinct_bytes << ","
            << c.overhead << "}";
}

class StringTable : public ::testing::Test {
 protected:
  void SetUp() override { start(1024); }
  void TearDown() override { deinit_strings(); }
  void start(int size) {
    // init_strings() ignores a call while a table exists, so the old one must go first or the new
    // size would have no effect. After a TearDown this runs a second time in a row, with no table
    // left to drop.
    deinit_strings();
    CONFIG_INT(CFG_HASH_TABLE_SIZE) = size;
    CONFIG_INT(CFG_MAX_STRING_LENGTH) = 200000;
    init_strings();
  }
};

TEST_F(StringTable, SizedToPowerOfTwoAndWrittenBack) {
  // Sizes round up to the next power of two, so 4097 gives 8192, and zero or a negative size gives
  // one bucket.
  struct {
    int configured;
    int buckets;
  } cases[] = {{65536, 65536}, {7001, 8192}, {1, 1}, {0, 1}, {-5, 1}, {3, 4}, {4097, 8192}};
  for (auto &c : cases) {
    deinit_strings();
    CONFIG_INT(CFG_HASH_TABLE_SIZE) = c.configured;
    init_strings();
    EXPECT_EQ(htable_size, c.buckets) << c.configured;
    // With a power of two, size minus one is a bit mask that picks the bucket: 8192 buckets give
    // 0x1fff.
    EXPECT_EQ(htable_size_minus_one, c.buckets - 1);
    EXPECT_EQ(CONFIG_INT(CFG_HASH_TABLE_SIZE), c.buckets);
    EXPECT_EQ(overhead_bytes, 8u * c.buckets);
  }
}

TEST_F(StringTable, SecondInitOnlyLogs) {
  block_s **table = base_table;
  uint64_t overhead = overhead_bytes;
  ::testing::internal::CaptureStdout();
  init_strings();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("init_strings: called again, ignoring (already initialized).\n"), std::string::npos);
  EXPECT_EQ(base_table, table);
  EXPECT_EQ(overhead_bytes, overhead);
}

TEST_F(StringTable, HashIsTheStandardStringHash) {
  for (std::string_view s : {"", "a", "create", "a longer text with \xc3\xa9 in it"}) {
    EXPECT_EQ(hash_text(s.data(), s.size()), std::hash<std::string_view>{}(s)) << s;
  }
}

TEST_F(StringTable, SharingCountsReferencesAndFreesAtZero) {
  Counters before = counters();
  char *a = make_shared_string("hello");
  // Built at run time so that its address differs from the literal's: sharing has to go by
  // content, not by pointer.
  char *b = make_shared_string(std::string("hel").append("lo").c_str());
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, "hello");
  EXPECT_EQ(COUNTED_STRLEN(a), 5u);
  EXPECT_EQ(COUNTED_REF(a), 2);
  EXPECT_EQ(findstring("hello"), a);
  // Two references count as two strings and 2 * (5 + 1) = 12 bytes, terminators included. The
  // distinct counters and the header overhead grow once, for the single block.
  EXPECT_EQ(allocd_strings - before.strings, 2u);
  EXPECT_EQ(allocd_bytes - before.bytes, 12u);
  EXPECT_EQ(num_distinct_strings - before.distinct, 1u);
  EXPECT_EQ(bytes_distinct_strings - before.distinct_bytes, 6u);
  EXPECT_EQ(overhead_bytes - before.overhead, STRING_HEADER_SIZE);

  EXPECT_EQ(ref_string(a), a);
  // Three here also shows that the findstring() above took no reference. The block therefore needs
  // three releases: after two it can still be found, after the third it is gone.
  EXPECT_EQ(COUNTED_REF(a), 3);
  free_string(a);
  free_string(a);
  EXPECT_EQ(findstring("hello"), a);
  free_string(a);
  EXPECT_EQ(findstring("hello"), nullptr);
  EXPECT_EQ(counters(), before);
}

TEST_F(StringTable, EmbeddedAndPrefixTextsAreDistinct) {
  char *ab = int_make_shared_string_n("a\0b", 3, "test");
  char *a = make_shared_string("a");
  EXPECT_NE(ab, a);
  EXPECT_EQ(COUNTED_STRLEN(ab), 3u);
  // Four bytes are compared to cover the terminator after the three counted ones.
  EXPECT_EQ(memcmp(ab, "a\0b", 4), 0);
  EXPECT_EQ(findstring("a\0b", 3), ab);
  EXPECT_EQ(findstring("a"), a);
  free_string(ab);
  free_string(a);
  EXPECT_EQ(num_distinct_strings, 0u);
}

// A text of no bytes is the one "" whatever byte follows it, made first or
// found later: a test of that byte would make a second "".
TEST_F(StringTable, TheEmptyTextIsOneStringWhateverFollowsIt) {
  const char *after[] = {"", "\"", "x", "\xC3\xA9"};
  for (const char *first : after) {
    char *made = int_make_shared_string_n(first, 0, "test");
    for (const char *then : after) {
      EXPECT_EQ(findstring(then, 0), made) << "made before \"" << first << "\", found before \"" << then << "\"";
      char *again = int_make_shared_string_n(then, 0, "test");
      EXPECT_EQ(again, made);
      free_string(again);
    }
    // The block must go before the next round, or the next text would find this one instead of
    // making its own.
    free_string(made);
    EXPECT_EQ(num_distinct_strings, 0u);
  }
}

TEST_F(StringTable, TextLongerThanTheCapIsCut) {
  // The cap is changed after the table was built, so it has to be read whenever a string is made.
  // "abcdef" loses its last byte and then shares the block of "abcde".
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 5;
  char *existing = make_shared_string("abcde");
  char *cut = make_shared_string("abcdef");
  EXPECT_EQ(cut, existing);
  EXPECT_EQ(COUNTED_REF(cut), 2);
  free_string(cut);
  free_string(existing);

  char *fresh = make_shared_string("vwxyz!");
  EXPECT_STREQ(fresh, "vwxyz");
  EXPECT_EQ(COUNTED_STRLEN(fresh), 5u);
  free_string(fresh);
  EXPECT_EQ(allocd_strings, 0u);
}

// Past the cap a text keeps only its whole characters, shared or copied:
// 2-, 3- and 4-byte characters with 1 to all of their bytes inside it.
TEST_F(StringTable, TextPastTheCapKeepsWholeCharacters) {
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 5;
  struct {
    const char *text, *kept;
  } cases[] = {
      {"abcd\u00e9", "abcd"},       {"abc\u00e9!", "abc\u00e9"},   {"abcd\u20ac", "abcd"},
      {"abc\u20ac", "abc"},         {"ab\u20ac!", "ab\u20ac"},     {"abcd\U0001F600", "abcd"},
      {"abc\U0001F600", "abc"},     {"ab\U0001F600", "ab"},         {"a\U0001F600!", "a\U0001F600"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    char *shared = make_shared_string(c.text);
    EXPECT_STREQ(shared, c.kept);
    EXPECT_EQ(COUNTED_STRLEN(shared), strlen(c.kept));
    char *copy = string_copy(c.text);
    EXPECT_STREQ(copy, c.kept);
    EXPECT_EQ(COUNTED_STRLEN(copy), strlen(c.kept));
    free_string(shared);
    free_malloc_string(copy);
    EXPECT_EQ(string_length_kept(c.text, strlen(c.text)), strlen(c.kept));
  }
  // A text of the cap's length is checked too: one cut at the cap's byte
  // elsewhere ends inside a character.
  EXPECT_EQ(string_length_kept("abcd\xC3", 5), 4u);
  EXPECT_EQ(string_length_kept("abc\u00e9", 5), 5u);
  EXPECT_EQ(string_length_kept("abcde", 5), 5u);
  EXPECT_EQ(allocd_strings, 0u);
}

TEST_F(StringTable, The65536thReferenceMakesAStringPermanent) {
  char *s = make_shared_string("forever");
  // Making the string gave the first reference and the loop adds 65534, which reaches 65535. One
  // more turns the count to 0, the mark of a permanent string, while allocd_strings goes on
  // counting.
  for (int i = 1; i < 65535; i++) ref_string(s);
  EXPECT_EQ(COUNTED_REF(s), 65535);
  ref_string(s);
  EXPECT_EQ(COUNTED_REF(s), 0);
  EXPECT_EQ(allocd_strings, 65536u);

  Counters permanent = counters();
  // More releases than there were references, so an ordinary count would have run out on the way.
  for (int i = 0; i < 70000; i++) free_string(s);
  EXPECT_EQ(counters(), permanent);
  EXPECT_EQ(findstring("forever"), s);
  ref_string(s);  // counted, but the block stays permanent
  EXPECT_EQ(COUNTED_REF(s), 0);
  EXPECT_EQ(allocd_strings, 65537u);
}

TEST_F(StringTable, LookupMovesTheFoundBlockToTheFront) {
  start(1);  // one chain
  char *a = make_shared_string("a");
  char *b = make_shared_string("b");
  char *c = make_shared_string("c");
  auto chain = [] {
    std::string order;
    // The text starts right behind its header, so p + 1 points at it, and the first letter is
    // enough to name each block.
    for (block_s *p = base_table[0]; p; p = p->next) order += reinterpret_cast<char *>(p + 1)[0];
    return order;
  };
  // New blocks go to the front of the chain, so the order is the reverse of their making.
  EXPECT_EQ(chain(), "cba");

  uint64_t searches = num_str_searches, examined = search_len;
  EXPECT_EQ(findstring("a"), a);
  EXPECT_EQ(chain(), "acb");
  EXPECT_EQ(num_str_searches - searches, 1u);
  // The search passes c and b before it reaches a: three blocks examined.
  EXPECT_EQ(search_len - examined, 3u);

  EXPECT_EQ(findstring("zz"), nullptr);  // a miss examines the chain, adds nothing
  EXPECT_EQ(num_str_searches - searches, 2u);
  EXPECT_EQ(search_len - examined, 6u);
  EXPECT_EQ(num_distinct_strings, 3u);

  free_string(b);  // unlinked from the middle
  EXPECT_EQ(chain(), "ac");
  free_string(a);
  free_string(c);
  EXPECT_EQ(base_table[0], nullptr);
}

TEST_F(StringTable, FreeingABlockMissingFromItsChainIsFatal) {
  start(2);
  char *s = make_shared_string("lost");
  // With two buckets the mask is 1, so flipping the lowest bit sends the release to the chain that
  // does not hold the block.
  SHARED_BLOCK(s)->hash ^= 1;  // now claims the other bucket
  scratch_dir_t scratch;
  EXPECT_DEATH((scratch.enter(), free_string(s)), "not in the shared-string table");
  // The death test ran free_string() in a child process, so the string is still alive here. Its
  // bucket must be put right first, or the release below would end the test program too.
  SHARED_BLOCK(s)->hash ^= 1;
  free_string(s);
}

// A permanent malloc'd block outlives any number of releases and goes with
// the table (the leak checker sees it freed by TearDown).
TEST_F(StringTable, AMallocdStringPastItsCountStaysUntilTheTableGoes) {
  char *s = string_copy("forever");
  // One reference from string_copy() and 65535 more make 65536, which turns the count to 0 as it
  // does for a shared string.
  for (int i = 0; i < 65535; i++) ref_counted_string(s);
  ASSERT_EQ(COUNTED_REF(s), 0);
  for (int i = 0; i < 70000; i++) free_malloc_string(s);
  EXPECT_EQ(COUNTED_REF(s), 0);
  EXPECT_STREQ(s, "forever");
}

TEST_F(StringTable, MallocdStringsKeepTheCounters) {
  Counters before = counters();
  char *s = new_string(3);
  memcpy(s, "abc", 4);
  EXPECT_EQ(COUNTED_REF(s), 1);
  // A malloc'd string is not in the table, yet it raises the distinct counters too: 3 characters
  // and a terminator give 4 bytes.
  EXPECT_EQ(counters(), (Counters{before.strings + 1, before.bytes + 4, before.distinct + 1,
                                  before.distinct_bytes + 4, before.overhead + STRING_HEADER_SIZE}));
  s = extend_string(s, 10);
  // Seven letters and the terminator fill the 11 bytes that a length of 10 provides.
  memcpy(s + 3, "defghij", 8);
  EXPECT_STREQ(s, "abcdefghij");
  EXPECT_EQ(COUNTED_STRLEN(s), 10u);
  EXPECT_EQ(allocd_bytes - before.bytes, 11u);
  EXPECT_EQ(bytes_distinct_strings - before.distinct_bytes, 11u);

  ref_counted_string(s);
  // A second reference counts the 11 bytes again, so both releases are needed to get back to the
  // snapshot.
  EXPECT_EQ(allocd_bytes - before.bytes, 22u);
  free_malloc_string(s);
  free_malloc_string(s);
  EXPECT_EQ(counters(), before);

  char *unsized = new_string(MSTR_SIZE_UNKNOWN);  // counts no bytes
  EXPECT_EQ(allocd_bytes, before.bytes);
  free_malloc_string(unsized);
  EXPECT_EQ(counters(), before);
}

TEST_F(StringTable, StringCopyIsCutToTheCap) {
  char *empty = string_copy("");
  EXPECT_EQ(COUNTED_STRLEN(empty), 0u);
  EXPECT_STREQ(empty, "");
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 4;
  char *cut = string_copy("abcdefg");
  EXPECT_STREQ(cut, "abcd");
  EXPECT_EQ(COUNTED_STRLEN(cut), 4u);
  free_malloc_string(empty);
  free_malloc_string(cut);

  char *plain = alloc_cstring("plain");
  EXPECT_STREQ(plain, "plain");
  // This one is a plain C allocation outside the counters, hence free() and not
  // free_malloc_string().
  free(plain);
  EXPECT_EQ(allocd_strings, 0u);
}

std::string fmt_hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

// A two-letter text whose bucket in a table of `buckets` is `bucket`.
std::string text_in_bucket(int buckets, uint32_t bucket) {
  // Tries the 676 pairs in order and returns the first that fits. An empty result means that none
  // did, so the caller has to check for it. `buckets` must be a power of two for the mask to work.
  for (char x = 'a'; x <= 'z'; x++) {
    for (char y = 'a'; y <= 'z'; y++) {
      char t[3] = {x, y, 0};
      if ((hash_text(t, 2) & (buckets - 1)) == bucket) return t;
    }
  }
  return "";
}

TEST_F(StringTable, OverloadIsLoggedOnceWithTheSettingToRaise) {
  start(4);
  std::vector<char *> held;
  auto add = [&](int i) { held.push_back(make_shared_string(("s" + std::to_string(i)).c_str())); };
  ::testing::internal::CaptureStdout();
  // Sixteen strings in 4 buckets, four per bucket, are still silent; the seventeenth brings the
  // message. As it comes once per process, an earlier test that overloads its table would use it
  // up and make this one fail.
  for (int i = 0; i < 16; i++) add(i);
  // A malloc'd string is no entry of the table.
  char *private_copy = string_copy("not in the table");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  ::testing::internal::CaptureStdout();
  add(16);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "The shared-string table holds 17 strings in 4 buckets: set \"hash table size\" to 64 in the "
            "configuration.\n");

  // Once per process: falling below the mark and passing it again, or going
  // far beyond it, says nothing more; the table still finds everything.
  ::testing::internal::CaptureStdout();
  free_string(held.back());
  // Keeps held[i] matched to the text "s" + i when number 16 is added again, which the lookups
  // below rely on.
  held.pop_back();
  for (int i = 16; i < 200; i++) add(i);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(htable_size, 4);
  for (int i = 0; i < 200; i++) EXPECT_EQ(findstring(("s" + std::to_string(i)).c_str()), held[i]);

  free_malloc_string(private_copy);
  for (char *h : held) free_string(h);
}

TEST_F(StringTable, DumpListsEveryBlockInBucketOrder) {
  start(64);
  std::string two = text_in_bucket(64, 26);
  ASSERT_FALSE(two.empty());
  std::string fifty(50, 'x');
  char *a = make_shared_string(two.c_str());
  char *b = make_shared_string(fifty.c_str());
  ref_string(b);
  uint32_t bucket_b = SHARED_BLOCK(b)->hash;

  outbuffer_t out{};
  dump_stralloc(&out);
  // The fields are references, bucket in hex, length and text: bucket 26 prints as 1a. The second
  // string shows its full length of 50 but only its first 40 characters.
  std::string expected_a = "1,1a,2," + two + "\n";
  std::string expected_b = "2," + fmt_hex(bucket_b) + ",50," + std::string(40, 'x') + "\n";
  std::string expected = "===STRALLOC DUMP: allocd_strings:3\n";
  // Lower buckets come first. If both strings fall into bucket 26, the one made later stands at
  // the front of the chain and is listed first.
  expected += bucket_b <= 26 ? expected_b + expected_a : expected_a + expected_b;
  EXPECT_EQ(std::string(out.buffer, out.real_size), expected);

  free_malloc_string(out.buffer);
  free_string(a);
  free_string(b);
  free_string(b);
}

}  // namespace
