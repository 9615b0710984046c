/*
 * Runs string efuns on lists of arguments and compares what they give with a printed form. The
 * tests mostly go through tables of Case: run() yields the result as text, or the error message if
 * the efun raised one. Where a test needs the value itself it uses call(), which returns an empty
 * text on success and leaves the result in `got`. Function pointers come from the fixture, which
 * builds one small test object on first use and keeps it for later calls.
 */
#include "efun_test_support.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"

namespace {

class StringsTest : public EfunTest {
 protected:
  // A value holding a function pointer to add(a, b) { return a + b; }
  // (ints only: strings raise), owned by a test object.
  svalue_t function_value(int findex) {
    // Built on the first call only, so tests that need no function pay nothing and later calls
    // share the object.
    if (!ob) {
      ProgramBuilder b("fold.c");
      b.function("add", 2).local(0).local(1).op(F_ADD).op(F_RETURN);
      ob = object(b.build(), "fold");
    }
    // The pointer takes its owner from current_object, so this has to be set while it is made and
    // is cleared again afterwards. The caller holds the returned value and must release it with
    // int_free_svalue().
    current_object = ob;
    svalue_t v = {T_FUNCTION, 0, {}};
    v.u.fp = make_lfun_funp(findex, nullptr);
    current_object = nullptr;
    return v;
  }
  object_t *ob = nullptr;
};

// `want` is the printed form: a string result carries its quotes, while an error message stands
// without them. That keeps the two apart in one table.
struct Case {
  void (*f)();
  std::vector<Val> args;
  const char *want;
};

TEST_F(StringsTest, CaseChangesTouchOnlyAscii) {
  Case cases[] = {
      {f_capitalize, {"hello world"}, "\"Hello world\""},
      {f_capitalize, {"Hello"}, "\"Hello\""},
      {f_capitalize, {"\xc3\xa9t\xc3\xa9"}, "\"\xc3\xa9t\xc3\xa9\""},  // "été" stays
      {f_capitalize, {""}, "\"\""},
      {f_lower_case, {"HeLLo 42"}, "\"hello 42\""},
      {f_lower_case,
       {"\xc3\x80"
        "B"},
       "\"\xc3\x80"
       "b\""},  // "ÀB": only the B
      {f_lower_case, {"already"}, "\"already\""},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;
}

TEST_F(StringsTest, CaseChangeCopiesASharedString) {
  char *shared = make_shared_string("abc");
  svalue_t v = {T_STRING, STRING_SHARED, {}};
  v.u.string = shared;
  ASSERT_EQ(call(f_capitalize, {Val::value(v)}), "");
  EXPECT_STREQ(got.u.string, "Abc");
  // The block in the table belongs to every holder of "abc", so the change has to be made in a
  // copy and never in place.
  EXPECT_NE(got.u.string, shared);
  EXPECT_STREQ(shared, "abc");
  free_string(shared);
}

TEST_F(StringsTest, ComparisonWidthAndChecksum) {
  // The checksum is the CRC-32 register without the usual final inversion: empty input leaves
  // 0xffffffff, and "abc" gives the complement of the well-known 0x352441c2.
  Case cases[] = {
      {f_strcmp, {"abc", "abd"}, "-1"},
      {f_strcmp, {"b", "abc"}, "1"},
      {f_strcmp, {"same", "same"}, "0"},
      {f_strcmp, {"\xc3\xa9", "z"}, "1"},  // byte-wise: 0xc3 > 'z'
      {f_strwidth, {"abc"}, "3"},
      {f_strwidth, {"\xe4\xb8\xad\xe6\x96\x87"}, "4"},  // two wide characters
      {f_strwidth, {"e\xcc\x81"}, "1"},                 // e + combining acute
      {f_strwidth, {"\x1b[31mred\x1b[0m"}, "3"},
      {f_strwidth, {std::string("ab\0cd", 5)}, "5"},  // a NUL is one column, and not the end
      {f_crc32, {""}, "4294967295"},
      {f_crc32, {"abc"}, "3403398717"},
      {f_crc32, {Val::buf("abc")}, "3403398717"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;
  // The whole length counts, not up to a NUL.
  std::string with_nul = run(f_crc32, {Val::buf(std::string("a\0b", 3))});
  EXPECT_NE(with_nul, run(f_crc32, {Val::buf("a")}));
}

TEST_F(StringsTest, ReplaceString) {
  // Occurrences count from 1. A lone fourth argument is the last one to replace, with 0 for no
  // limit, so 2 turns "aaaa" into "bbaa". With a fifth they are first and last: 2, 3 gives "abba",
  // 3, 0 runs to the end, and 3, 2 is an empty range that changes nothing. An empty pattern leaves
  // the text as it is.
  Case cases[] = {
      {f_replace_string, {"aaaa", "a", "b"}, "\"bbbb\""},
      {f_replace_string, {"aaaa", "a", "b", 2, 3}, "\"abba\""},
      {f_replace_string, {"aaaa", "aa", "b"}, "\"bb\""},
      {f_replace_string, {"aaaa", "a", "b", 2}, "\"bbaa\""},
      {f_replace_string, {"aaaa", "a", "b", 0}, "\"bbbb\""},
      {f_replace_string, {"aaaa", "a", "b", 3, 0}, "\"aabb\""},
      {f_replace_string, {"aaaa", "a", "b", 3, 2}, "\"aaaa\""},
      {f_replace_string, {"abc", "", "x"}, "\"abc\""},
      {f_replace_string, {"a-b-c", "-", ""}, "\"abc\""},
      {f_replace_string, {"abcabc", "bc", "XYZ"}, "\"aXYZaXYZ\""},
      {f_replace_string, {"ababab", "aba", "X"}, "\"Xbab\""},  // no overlap
      {f_replace_string, {"caf\xc3\xa9", "\xc3\xa9", "e"}, "\"cafe\""},
      {f_replace_string, {"a", "a", "b", 1, 1, 1}, "Too many args to replace_string.\n"},
      {f_replace_string,
       {"a", "a", "b", "x"},
       "Bad argument 4 to replace_string()\nExpected: int Got: \"x\".\n"},
      {f_replace_string,
       {"a", "a", "b", 1, 2.0},
       "Bad argument 5 to replace_string()\nExpected: int Got: 2.000000.\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;
}

TEST_F(StringsTest, ReplaceStringTooLongGivesUndefined) {
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 10;
  // Five replacements of 3 bytes make 15, past the cap of 10. The efun then gives undefined and
  // raises no error; the second call lands exactly on 10 and passes.
  ASSERT_EQ(call(f_replace_string, {"aaaaa", "a", "bbb"}), "");
  EXPECT_TRUE(is_undefined(&got));
  EXPECT_EQ(run(f_replace_string, {"aaaaa", "a", "bb"}), "\"bbbbbbbbbb\"");
}

TEST_F(StringsTest, StrsrchCountsClusters) {
  const char *hello = "h\xc3\xa9llo";    // é is two bytes
  const char *combining = "e\xcc\x81x";  // e + combining acute is one cluster
  // Results are cluster indexes, not byte offsets: the first "l" of `hello` is at byte 3 but index
  // 2. A third argument of 0 finds the first match and 1 the last. An int is searched for as a
  // code point, so surrogates, negative values and values above 0x10FFFF raise an error.
  Case cases[] = {
      {f_strsrch, {hello, "l", 0}, "2"},
      {f_strsrch, {hello, "l", 1}, "3"},
      {f_strsrch, {hello, "llo", 0}, "2"},
      {f_strsrch, {hello, "\xc3\xa9", 0}, "1"},
      {f_strsrch, {hello, 0xE9, 0}, "1"},  // a code point as an int
      {f_strsrch, {"abc", 98, 0}, "1"},
      {f_strsrch, {"abc", "z", 0}, "-1"},
      {f_strsrch, {"abc", "abcd", 0}, "-1"},
      {f_strsrch, {"", "", 0}, "0"},
      {f_strsrch, {"", 0, 0}, "0"},
      {f_strsrch, {"", "a", 0}, "-1"},
      {f_strsrch, {combining, "x", 0}, "1"},
      {f_strsrch, {combining, "e", 0}, "0"},  // one ASCII byte: a plain byte search
      {f_strsrch, {"a\r\n", "\n", 0}, "-1"},  // inside the CR LF cluster
      {f_strsrch, {combining, "e\xcc\x81", 0}, "0"},
      {f_strsrch, {"abc", 0xD800, 0}, "Invalid codepoint to search."},
      {f_strsrch, {"abc", 0x110000, 0}, "Invalid codepoint to search."},
      {f_strsrch, {"abc", -1, 0}, "Invalid codepoint to search."},
      {f_strsrch, {"x\xf0\x9f\x98\x80y\xf0\x9f\x98\x80", 0x1F600, 1}, "3"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;
}

TEST_F(StringsTest, ImplodeWithSeparator) {
  // Elements that are not strings are skipped together with their separator, so the int leaves
  // "a-b" and not "a--b".
  Case cases[] = {
      {f_implode, {Val::arr({"a", "b", "c"}), ", "}, "\"a, b, c\""},
      {f_implode, {Val::arr({"a", 1, "b"}), "-"}, "\"a-b\""},
      {f_implode, {Val::arr({}), "-"}, "\"\""},
      {f_implode,
       {Val::arr({"a"}), "-", 1},
       "Third argument to implode() is illegal with implode(array, string)\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;
}

TEST_F(StringsTest, ImplodeRefusesTextsPastTheMaximumStringLength) {
  int saved = CONFIG_INT(CFG_MAX_STRING_LENGTH);
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 10;
  // Separators count towards the cap of 10: 4 + 1 + 5 fits exactly, 5 + 1 + 5 does not. Four
  // single letters with three 3-byte separators come to 13.
  Case cases[] = {
      {f_implode, {Val::arr({"aaaa", 1, "bbbbb"}), "-"}, "\"aaaa-bbbbb\""},
      {f_implode, {Val::arr({"aaaaa", "bbbbb"}), "-"}, "Maximum string length exceeded.\n"},
      {f_implode, {Val::arr({"aaaaa", "bbbbb", ""}), ""}, "\"aaaaabbbbb\""},
      {f_implode, {Val::arr({"a", "b", "c", "d"}), "---"}, "Maximum string length exceeded.\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;
  // The loop uses EXPECT, which carries on after a failure; an ASSERT there would return before
  // the setting is put back.
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = saved;
}

TEST_F(StringsTest, ImplodeFoldsThroughAFunction) {
  svalue_t add = function_value(0);
  // Without a start value the first element takes its place, so { 7 } gives 7 and an empty array
  // 0. With 10 as the start, { 1, 2 } folds to 10 + 1 + 2 = 13, and an empty array gives the start
  // itself.
  Case cases[] = {
      {f_implode, {Val::arr({1, 2, 3}), Val::value(add)}, "6"},
      {f_implode, {Val::arr({}), Val::value(add), 10}, "10"},
      {f_implode, {Val::arr({}), Val::value(add)}, "0"},
      {f_implode, {Val::arr({7}), Val::value(add)}, "7"},
      {f_implode, {Val::arr({1, 2}), Val::value(add), 10}, "13"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;
  int_free_svalue(&add);
}

TEST_F(StringsTest, ImplodeClearsDestructedObjectsInTheArray) {
  svalue_t add = function_value(0);  // makes ob
  svalue_t arr = {T_ARRAY, 0, {}};
  arr.u.arr = allocate_array(2);
  arr.u.arr->item[0] = {T_STRING, STRING_MALLOC, {}};
  arr.u.arr->item[0].u.string = string_copy("a");
  object_t *gone = make_test_object(ob->prog, "gone");
  arr.u.arr->item[1] = {T_OBJECT, 0, {}};
  arr.u.arr->item[1].u.ob = gone;  // takes the creator's reference
  // Only the flag is set, so the array still points at an object that counts as destructed, which
  // is the state implode() has to deal with.
  gone->flags |= O_DESTRUCTED;
  EXPECT_EQ(run(f_implode, {Val::value(arr), "-"}), "\"a\"");
  // `arr` keeps its own reference to the array across the call, so the element can still be looked
  // at here.
  EXPECT_TRUE(is_undefined(&arr.u.arr->item[1])) << "replaced in the array itself";
  int_free_svalue(&arr);
  int_free_svalue(&add);
}

TEST_F(StringsTest, ImplodeFoldErrorReleasesEverything) {
  svalue_t err = function_value(0);
  // An int plus an array raises inside the fold; the partial result, the
  // arguments and the copy of the array must all be released.
  EXPECT_NE(call(f_implode, {Val::arr({Val::arr({1}), Val::arr({2})}), Val::value(err), 1}), "");
  int_free_svalue(&err);
}

TEST_F(StringsTest, ExplodeSplitsOnClusterBoundaries) {
  // An empty text gives an empty array, not one empty string. The reversible form keeps the empty
  // pieces at both ends, so joining them with the separator gives the text back.
  Case cases[] = {
      {f_explode, {"a,b,c", ","}, "({ \"a\", \"b\", \"c\" })"},
      {f_explode, {"", ","}, "({})"},
      {f_explode_reversible, {",a,", ","}, "({ \"\", \"a\", \"\" })"},
      // A combining acute alone never splits the character it belongs to.
      {f_explode,
       {"ae\xcc\x81"
        "b",
        "\xcc\x81"},
       "({ \"ae\xcc\x81"
       "b\" })"},
      {f_explode, {"x\xc3\xa9y\xc3\xa9z", "\xc3\xa9"}, "({ \"x\", \"y\", \"z\" })"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;

  // "reversible explode string" decides for explode itself.
  CONFIG_INT(CFG_REVERSIBLE_EXPLODE_STRING) = 1;
  EXPECT_EQ(run(f_explode, {",a,", ","}), "({ \"\", \"a\", \"\" })");
}

}  // namespace
