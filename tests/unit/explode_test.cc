#include "vm/internal/base/explode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/internal/rc.h"
#include "value_builders.h"
#include "vm_test_fixture.h"

namespace {

using ExplodeTest = VmTest;

std::string explode(const char *s, const char *del, bool reversible = false) {
  array_t *a = explode_string(s, static_cast<int>(strlen(s)), del, static_cast<int>(strlen(del)), reversible);
  for (int i = 0; i < a->size; i++) EXPECT_EQ(a->item[i].subtype, STRING_MALLOC);
  return take_text(array_value(a));
}

TEST_F(ExplodeTest, DelimitersAtTheEnds) {
  struct Row {
    const char *text, *del;
    int sane, reversible;
    const char *want;
  };
  const Row rows[] = {
      {"", ",", 1, 0, "({})"},
      {"", "", 1, 0, "({})"},
      {"a,b,c", ",", 1, 0, "({\"a\",\"b\",\"c\"})"},
      {"a,,b", ",", 1, 0, "({\"a\",\"\",\"b\"})"},
      {",a", ",", 1, 0, "({\"a\"})"},
      {",,a", ",", 1, 0, "({\"\",\"a\"})"},
      {",,a", ",", 0, 0, "({\"a\"})"},
      {"a,", ",", 1, 0, "({\"a\"})"},
      {"a,,", ",", 1, 0, "({\"a\",\"\"})"},
      {",,", ",", 1, 0, "({})"},
      {",,", ",", 1, 1, "({\"\",\"\",\"\"})"},
      {",a,", ",", 1, 1, "({\"\",\"a\",\"\"})"},
      {"a::b::", "::", 1, 1, "({\"a\",\"b\",\"\"})"},
      {"no delimiter", ",", 1, 0, "({\"no delimiter\"})"},
      {"one two", " ", 1, 0, "({\"one\",\"two\"})"},
  };
  for (const Row &r : rows) {
    CONFIG_INT(CFG_SANE_EXPLODE_STRING) = r.sane;
    EXPECT_EQ(explode(r.text, r.del, r.reversible), r.want) << r.text << " sane " << r.sane;
  }
  CONFIG_INT(CFG_SANE_EXPLODE_STRING) = 1;
}

TEST_F(ExplodeTest, GraphemeClusters) {
  // e + combining acute accent is one cluster of three bytes.
  EXPECT_EQ(explode("e\xCC\x81x", ""), "({\"e\xCC\x81\",\"x\"})");
  // A multi-byte delimiter found only inside a cluster does not split.
  EXPECT_EQ(explode("ae\xCC\x81" "b", "\xCC\x81"), "({\"ae\xCC\x81" "b\"})");
  EXPECT_EQ(explode("a\xC3\xA9" "b\xC3\xA9" "c", "\xC3\xA9"), "({\"a\",\"b\",\"c\"})");
  // A delimiter of one to three ASCII bytes is cut out wherever its bytes
  // lie, the "e" under an accent too; at the end only on a boundary.
  EXPECT_EQ(explode("xe\xCC\x81y", "e"), "({\"x\",\"\xCC\x81y\"})");
  EXPECT_EQ(explode("e\xCC\x81" "ex", "e", true), "({\"\",\"\xCC\x81\",\"x\"})");
  EXPECT_EQ(explode("e\xCC\x81" "e\xCC\x81", "e"), "({\"\xCC\x81\",\"\xCC\x81\"})");
  EXPECT_EQ(explode("ab\xCC\x81", "ab", true), "({\"\",\"\xCC\x81\"})");
  EXPECT_EQ(explode("x\xCC\x81" "ab\xCC\x81", "b\xCC\x81", true), "({\"x\xCC\x81" "a\",\"\"})");
  // Lines split at "\n" also when they end in CR LF.
  EXPECT_EQ(explode("a\r\nb", "\n"), "({\"a\r\",\"b\"})");
  // A long multi-byte delimiter that overlaps itself, met inside clusters
  // before it is met on boundaries.
  std::string text = "e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e" "\xCC\x81" "e\xCC\x81" "e\xCC\x81" "#";
  EXPECT_EQ(explode(text.c_str(), "\xCC\x81" "e\xCC\x81" "e"), "({\"" + text + "\"})");
  EXPECT_EQ(explode("ab\xCC\x81" "ab\xCC\x81" "ab\xCC\x81" "x", "ab\xCC\x81" "ab\xCC\x81"),
            "({\"ab\xCC\x81" "x\"})");
}

TEST_F(ExplodeTest, PiecesPastTheLimitAreDropped) {
  CONFIG_INT(CFG_MAX_ARRAY_SIZE) = 3;
  EXPECT_EQ(explode("a b c d e", " "), "({\"a\",\"b\",\"c\"})");
  EXPECT_EQ(explode("abcdef", ""), "({\"a\",\"b\",\"c\"})");
  const char *words = "x y";
  EXPECT_EQ(take_text(array_value(explode_string(words, 3))), "({\"x\",\"y\"})");
}

}  // namespace
