// Comparisons, switch dispatch and range extraction, run as LPC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/internal/rc.h"
#include "bytecode_builder.h"
#include "lpc_host.h"
#include "vm/internal/base/instrs.h"
#include "base/internal/stralloc.h"

namespace {

struct Case {
  const char *code;    // "a OP b", or statements ending in a return
  const char *result;  // the value as literal text, or "error: " and the text
};

// The text of three clusters whose middle one is "e" with a combining acute.
#define E_ACUTE "e\xcc\x81"
#define THREE "a" E_ACUTE "c"

// Sets an integer configuration slot for one scope.
struct ScopedConfigInt {
  int slot;
  int64_t saved;
  ScopedConfigInt(int s, int64_t v) : slot(s), saved(CONFIG_INT(s)) { CONFIG_INT(s) = v; }
  ~ScopedConfigInt() { CONFIG_INT(slot) = saved; }
};

class OpsTest : public LpcTest {
 protected:
  // "a OP b" runs with both operands in variables (no constant folding);
  // anything holding "return" runs as the body of f.
  void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      std::string code = c.code, src;
      if (code.find("return") != std::string::npos) {
        src = "mixed f() { " + code + " }";
      } else {
        size_t first = code.find(' '), last = code.rfind(' ');
        src = "mixed f() { mixed a = " + code.substr(0, first) + "; mixed b = " +
              code.substr(last + 1) + "; return a " + code.substr(first + 1, last - first - 1) +
              " b; }";
      }
      EXPECT_EQ(eval(src), c.result) << c.code;
    }
  }
};

TEST_F(OpsTest, Equality) {
  run_cases({
      {"1 == 1", "1"},
      {"1 == 1.0", "1"},
      {"1.0 != 1", "0"},
      {"\"ab\" == \"ab\"", "1"},
      {"0 == \"\"", "0"},
      {"0 != \"\"", "1"},
      {"({1}) == ({1})", "0"},
      {"([]) != ([])", "1"},
      {"mixed a = ({ 1 }); mixed b = a; return a == b;", "1"},
      // A string built at run time equals a constant of the same text.
      {"string s = \"a\"; s += \"b\"; return ({ s == \"ab\", s != \"abc\", s == \"ab\\0\" });",
       "({ /* sizeof() == 3 */\n  1,\n  1,\n  0\n})"},
  });
}

TEST_F(OpsTest, Ordering) {
  run_cases({
      {"1 < 2", "1"},
      {"2 <= 2", "1"},
      {"3 >= 4", "0"},
      {"3 > 2", "1"},
      {"1 < 1.5", "1"},
      {"1.5 > 2", "0"},
      {"-9223372036854775807 < 9223372036854775807", "1"},
      {"\"abc\" < \"abd\"", "1"},
      {"\"B\" < \"a\"", "1"},
      {"\"ab\" >= \"ab\"", "1"},
      {"\"\xc3\xa9\" > \"z\"", "1"},
      {"\"a\" < 1", "error: Bad argument 2 to <\nExpected: string Got: 1.\n"},
      {"1 > \"a\"", "error: Bad argument 2 to >\nExpected: int or float Got: \"a\".\n"},
      // A NUL in the quoted value is written escaped: the message stays whole.
      {"1 > \"a\\0b\"", "error: Bad argument 2 to >\nExpected: int or float Got: \"a\\x00b\".\n"},
      {"({}) >= 1", "error: Bad argument 1 to >=\nExpected: int or string or float Got: ({ }).\n"},
  });
}

TEST_F(OpsTest, ComparisonsInBranches) {
  // Conditions on strings and reals go through the fused compare-and-branch
  // instructions.
  run_cases({
      {"string s = \"b\"; if (s == \"b\") return 1; return 2;", "1"},
      {"string s = \"b\"; if (s <= \"a\") return 1; return 2;", "2"},
      {"float x = 1.5; if (x >= 1) return 1; return 2;", "1"},
  });
}

TEST_F(OpsTest, StringRanges) {
  run_cases({
      {"string s = \"" THREE "\"; return s[1..1];", "\"" E_ACUTE "\""},
      {"string s = \"" THREE "\"; return s[<1..];", "\"c\""},
      {"string s = \"" THREE "\"; return s[..<1];", "\"" THREE "\""},
      {"string s = \"" THREE "\"; return s[0..-1];", "\"\""},
      {"string s = \"" THREE "\"; return s[<2..<2];", "\"" E_ACUTE "\""},
      {"string s = \"" THREE "\"; return s[1..];", "\"" E_ACUTE "c\""},
      {"string s = \"" THREE "\"; return s[5..];", "\"\""},
      {"string s = \"" THREE "\"; return s[<5..];", "\"" THREE "\""},
      {"string s = \"" THREE "\"; return s[<0..];", "\"\""},
      {"string s = \"" THREE "\"; return s[-3..];", "\"" THREE "\""},
      {"string s = \"" THREE "\"; return s[2..1];", "\"\""},
      {"string s = \"abc\"; return s[0..99];", "\"abc\""},
      {"string s = \"abc\"; return s[<99..1];", "\"ab\""},
      {"string s = \"abc\"; mixed i = \"x\"; return s[i..1];",
       "error: Start of range [ .. ] interval must be a number.\n"},
      {"mixed s = 5; return s[0..1];", "error: Cannot index type 'int' using [ .. ] operator.\n"},
      {"mixed s = 5; return s[1..];", "error: Bad argument to [ .. ] range operator.\n"},
  });
}

TEST_F(OpsTest, OldRangeBehaviourCountsNegativeBoundsFromTheEnd) {
  ScopedConfigInt old(CFG_OLD_RANGE_BEHAVIOR, 1);
  run_cases({
      {"string s = \"" THREE "\"; return s[0..-1];", "\"" THREE "\""},
      {"string s = \"" THREE "\"; return s[-1..];", "\"c\""},
      {"buffer b = allocate_buffer(4); b[3] = 7; return b[-1..][0];", "7"},
      // The most negative int negated does not fit either.
      {"string s = \"abc\"; int m = -9223372036854775807 - 1; return ({ s[m..], s[0..m] });",
       "({ /* sizeof() == 2 */\n  \"abc\",\n  \"\"\n})"},
  });
}

TEST_F(OpsTest, ArrayAndBufferRanges) {
  run_cases({
      {"mixed a = ({ 1, 2, 3, 4 }); return a[1..2];", "({ /* sizeof() == 2 */\n  2,\n  3\n})"},
      {"mixed a = ({ 1, 2, 3, 4 }); return a[<2..];", "({ /* sizeof() == 2 */\n  3,\n  4\n})"},
      {"mixed a = ({ 1, 2, 3, 4 }); return a[-5..<4];", "({ /* sizeof() == 1 */\n  1\n})"},
      {"mixed a = ({ 1, 2 }); return a[3..9];", "({ })"},
      {"buffer b = allocate_buffer(4); return sizeof(b[1..99]);", "3"},
      {"buffer b = allocate_buffer(4); return sizeof(b[4..9]);", "0"},
      {"buffer b = allocate_buffer(4); return sizeof(b[<2..]);", "2"},
  });
}

// Positions counted from the end by the most negative ints: size - k does not
// fit, and must count as beyond the start rather than wrap round to a
// position inside.
TEST_F(OpsTest, RangesFromTheEndAtTheLimitsOfTheIntRange) {
#define FAR "int k = -9223372036854775807; int m = k - 1; "
  run_cases({
      {FAR "mixed a = ({ 1, 2, 3 }); return ({ a[<k..], a[<m..], a[<m..<1] });",
       "({ /* sizeof() == 3 */\n  ({ }),\n  ({ }),\n  ({ })\n})"},
      {FAR "mixed a = ({ 1, 2 }); return a[0..<k];", "({ /* sizeof() == 2 */\n  1,\n  2\n})"},
      {FAR "buffer b = allocate_buffer(4); return ({ sizeof(b[<k..]), sizeof(b[<m..]), sizeof(b[0..<m]) });",
       "({ /* sizeof() == 3 */\n  0,\n  0,\n  4\n})"},
      {FAR "string s = \"abc\"; return ({ s[<k..], s[<m..<m], s[0..<m] });",
       "({ /* sizeof() == 3 */\n  \"\",\n  \"\",\n  \"abc\"\n})"},
  });
#undef FAR
}

// Single indexes and lvalues from the end at the integer limits: out of
// bounds as any large index is, never an overflow.
#define MIN_INT "int m = -9223372036854775807 - 1; "
TEST_F(OpsTest, IndexesAndLvaluesFromTheEndAtTheIntegerLimits) {
  run_cases({
      {MIN_INT "mixed a = ({ 1, 2, 3 }); return a[<m];", "error: Array index out of bounds.\n"},
      {MIN_INT "buffer b = allocate_buffer(3); return b[<m];", "error: Buffer index out of bounds.\n"},
      {MIN_INT "string s = \"abc\"; return s[<m];", "error: String rindex out of bounds.\n"},
      {MIN_INT "mixed a = ({ 1, 2, 3 }); a[<m] = 0; return a;", "error: Array index out of bounds\n"},
      {MIN_INT "buffer b = allocate_buffer(3); b[<m] = 1; return b;", "error: Buffer index out of bounds.\n"},
      {MIN_INT "mixed a = ({ 1, 2, 3 }); a[<m..] = ({ }); return a;",
       "error: The 1st index to range lvalue must be >= 0 and <= sizeof(indexed value)\n"},
      {MIN_INT "mixed a = ({ 1, 2, 3 }); a[0..<m] = ({ }); return a;",
       "error: The 2nd index to range lvalue must be >= -1 and < sizeof(indexed value)\n"},
      {MIN_INT "string s = \"abc\"; s[<m..] = \"x\"; return s;", "error: push_lvalue_range: invalid ind1"},
      {MIN_INT "string s = \"abc\"; s[0..<m] = \"x\"; return s;", "error: push_lvalue_range: invalid ind2"},
  });
  ScopedConfigInt old(CFG_OLD_RANGE_BEHAVIOR, 1);
  run_cases({
      {MIN_INT "string s = \"abc\"; return s[m..];", "\"abc\""},
      {MIN_INT "string s = \"abc\"; return s[0..m];", "\"\""},
  });
}
#undef MIN_INT

// A switch on local 0 assembled by hand: each case returns its number,
// the default returns -1.  Rows are (key, case number); case number 0 marks
// the lower bound of a range.  kind: 0..12 search table, 14 direct table.
struct SwitchRow {
  int64_t key;
  int value;
};
static void assemble_switch(Code &c, bool strings, int kind, const std::vector<SwitchRow> &rows,
                            int64_t direct_min = 0) {
  c.local(0).op(F_SWITCH);
  size_t t = c.bytes.size();
  c.u8(strings ? (kind << 4) : (0xF0 | kind)).u16(0).u16(0).u16(0);
  auto patch = [&](size_t at, size_t value) {
    uint16_t v = static_cast<uint16_t>(value);
    memcpy(&c.bytes[at], &v, 2);
  };
  // Bodies for case numbers 1..9 and the default.
  std::vector<size_t> body(10);
  for (int v = 1; v < 10; v++) {
    body[v] = c.bytes.size() - t;
    c.number(v).op(F_RETURN);
  }
  patch(t + 5, c.bytes.size() - t);
  c.number(-1).op(F_RETURN);
  patch(t + 1, c.bytes.size() - t);
  if (kind == 14) {
    for (const SwitchRow &r : rows) c.u16(r.value ? body[r.value] : 0);
    c.i64(direct_min);
  } else {
    for (const SwitchRow &r : rows) c.i64(r.key).u16(r.value ? body[r.value] : 1);
  }
  patch(t + 3, c.bytes.size() - t);
}

TEST_F(OpsTest, SwitchOnNumbersRangesAndDirectTables) {
  ProgramBuilder b("switch.c");
  // case 1: 1; case 10..20: 2; case 30: 3 (L = 2 for 4 rows).
  assemble_switch(b.function("search", 1), false, 2, {{1, 1}, {10, 0}, {20, 2}, {30, 3}});
  // case 5: 1; case 6: 2; case 8: 3 as a direct table from 5.
  assemble_switch(b.function("direct", 1), false, 14, {{0, 1}, {0, 2}, {0, 0}, {0, 3}}, 5);
  object_t *ob = object(b.build());
  const struct {
    const char *fun;
    LPC_INT arg;
    LPC_INT result;
  } cases[] = {
      {"search", 1, 1},  {"search", 10, 2}, {"search", 15, 2},  {"search", 20, 2},
      {"search", 21, -1}, {"search", 9, -1}, {"search", 30, 3},  {"search", 31, -1},
      {"search", 0, -1},  {"direct", 5, 1},  {"direct", 6, 2},   {"direct", 7, -1},
      {"direct", 8, 3},   {"direct", 9, -1}, {"direct", 4, -1},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(call(ob, c.fun, {c.arg}), "") << c.fun << " " << c.arg;
    EXPECT_EQ(result.u.number, c.result) << c.fun << " " << c.arg;
  }
}

TEST_F(OpsTest, StringSwitchMatchesRunTimeStringsByValue) {
  // Case labels are the program's shared strings, keyed by address.
  const char *apple = make_shared_string("apple");
  const char *pear = make_shared_string("pear");
  std::vector<SwitchRow> rows = {{0, 3},
                                 {static_cast<int64_t>(reinterpret_cast<uintptr_t>(apple)), 1},
                                 {static_cast<int64_t>(reinterpret_cast<uintptr_t>(pear)), 2}};
  std::sort(rows.begin(), rows.end(), [](const SwitchRow &a, const SwitchRow &b) {
    return static_cast<uint64_t>(a.key) < static_cast<uint64_t>(b.key);
  });
  ProgramBuilder b("sswitch.c");
  b.string("apple");
  b.string("pear");
  int pe = b.string("pe"), ar = b.string("ar"), ars = b.string("ars"), kiwi = b.string("kiwi");
  assemble_switch(b.function("s", 1), true, 1, rows);
  int s = b.slot("s");
  // Strings built at run time by concatenation.
  b.function("built").string(pe).string(ar).op(F_ADD).call(s, 1).op(F_RETURN);
  b.function("unseen").string(pe).string(ars).op(F_ADD).call(s, 1).op(F_RETURN);
  b.function("zero").number(0).call(s, 1).op(F_RETURN);
  b.function("other").string(kiwi).call(s, 1).op(F_RETURN);
  b.function("bad").number(4).call(s, 1).op(F_RETURN);
  object_t *ob = object(b.build());
  free_string(apple);
  free_string(pear);
  for (auto [fun, want] : std::vector<std::pair<const char *, LPC_INT>>{
           {"built", 2}, {"unseen", -1}, {"zero", 3}, {"other", -1}}) {
    ASSERT_EQ(call(ob, fun), "") << fun;
    EXPECT_EQ(result.u.number, want) << fun;
  }
  EXPECT_EQ(call(ob, "bad"), "Bad argument 1 to switch\nExpected: string Got: 4.\n");
}

}  // namespace
