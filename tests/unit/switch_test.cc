// Switch statements compiled and run: the three table kinds, labels and
// their checks, break and continue contexts, and the disassembly of each
// table kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lpc_host.h"

namespace {

class SwitchTest : public LpcTest {
 protected:
  std::string compile_errors(const std::string &source) {
    program_t *p = compile(source);
    // Warnings stay in errors when a compile succeeds; the prefix makes an unexpected success
    // plain in the failure output.
    return p ? "compiled: " + errors : errors;
  }
};

// One object holding a switch of every kind; each row calls one with an
// argument.
const char *const kSwitches = R"(
int direct(int x) {
  switch (x) {
    case 3: return 30;
    case 1: return 10;
    case 2: return 20;
    case 4: return 40;
  }
  return -1;
}
int sorted(int x) {
  switch (x) {
    case -7: return 1;
    case 4: return 2;
    case 1000000000000: return 3;
    default: return 0;
  }
}
int ranges(int x) {
  switch (x) {
    case .. -5: return 1;
    case 10..20: return 2;
    case 21: return 3;
    case 100..: return 4;
    default: return 0;
  }
}
int extremes(int x) {
  switch (x) {
    case -9223372036854775807 - 1: return 1;
    case 9223372036854775807: return 2;
    case 0: return 3;
  }
  return 0;
}
string text(int n) {
  string s = n == 1 ? "ap" + "ple" : n == 2 ? "pear" : n == 3 ? "never seen" : "";
  switch (n == 4 ? 0 : s) {
    case "apple": return "A";
    case "pear": return "P";
    case 0: return "zero";
    default: return "other";
  }
}
int fallthrough(int x) {
  int r;
  switch (x) {
    case 1: r += 1;
    case 2: r += 10;
      break;
    case 3: r += 100;
  }
  return r;
}
int nested(int x) {
  switch (x / 10) {
    case 1:
      switch (x % 10) {
        case 1: return 11;
        case 2: return 12;
      }
      return 10;
    case 2: return 20;
  }
  return 0;
}
int loops(int x) {
  int i, s;
  for (i = 0; i < x; i++) {
    switch (i % 3) {
      case 0: continue;
      case 1: s += 1; break;
      default: s += 100;
    }
    s += 1000;
  }
  return s;
}
int while_switch(int x) {
  int n;
  while (1) {
    switch (n++) {
      case 0..2: break;
      default: return n;
    }
    if (n > x) return -n;
  }
}
)";

// The functions differ in how their labels spread. direct has 1 to 4 without a gap, so a value can
// index its table, and the arguments 0, 5 and -3 probe outside it. sorted spreads its labels too
// widely for that and needs a search.
TEST_F(SwitchTest, EveryTableKindFindsItsCase) {
  object_t *ob = load(kSwitches);
  ASSERT_NE(ob, nullptr) << errors;
  struct Row {
    const char *fun;
    LPC_INT arg;
    const char *result;
  };
  // Both ends of a range belong to it: 10 and 20 give 2, 21 has its own case, and 22 falls to the
  // default. An open range runs to the end of the integers, hence -1000 and the largest value. In
  // extremes the distance between the lowest and highest label does not fit a signed 64-bit
  // integer, so table building must not rely on such a difference.
  const Row rows[] = {
      {"direct", 1, "10"}, {"direct", 2, "20"}, {"direct", 4, "40"},
      {"direct", 0, "-1"}, {"direct", 5, "-1"},  {"direct", -3, "-1"},
      {"sorted", -7, "1"}, {"sorted", 4, "2"},   {"sorted", 1000000000000, "3"},
      {"sorted", 5, "0"},  {"sorted", -8, "0"},  {"sorted", 1000000000001, "0"},
      {"ranges", -5, "1"}, {"ranges", -1000, "1"}, {"ranges", -4, "0"},
      {"ranges", 10, "2"}, {"ranges", 15, "2"},  {"ranges", 20, "2"},
      {"ranges", 21, "3"}, {"ranges", 22, "0"},  {"ranges", 100, "4"},
      {"ranges", 9223372036854775807, "4"},
      {"extremes", INT64_MIN, "1"}, {"extremes", INT64_MAX, "2"}, {"extremes", 0, "3"},
      {"extremes", 1, "0"},
      // A string built at run time matches its label; a text never seen as
      // a constant goes straight to the default; 0 has its own label.
      {"text", 1, "\"A\""}, {"text", 2, "\"P\""}, {"text", 3, "\"other\""},
      {"text", 4, "\"zero\""}, {"text", 5, "\"other\""},
      {"fallthrough", 1, "11"}, {"fallthrough", 2, "10"}, {"fallthrough", 3, "100"},
      {"fallthrough", 4, "0"},
      {"nested", 11, "11"}, {"nested", 12, "12"}, {"nested", 13, "10"}, {"nested", 20, "20"},
      // continue in a switch continues the loop; break leaves the switch.
      {"loops", 6, "4202"},
      {"while_switch", 9, "4"},
  };
  // loops(6) skips the 1000 for i = 0 and 3 because continue goes to the next turn; i = 1 and 4
  // add 1001 each, i = 2 and 5 add 1100 each, 4202 in all. while_switch(9) passes through 0, 1 and
  // 2, then switches on 3 with n already 4, and the default returns that 4.
  for (const Row &r : rows) EXPECT_EQ(run(ob, r.fun, {r.arg}), r.result) << r.fun << "(" << r.arg << ")";
}

TEST_F(SwitchTest, WrongValueTypesAreRunTimeErrors) {
  // The parameters are mixed, so the compiler cannot rule the values out and the check falls to
  // the running switch. f(1) hands a string to an integer label and f(0) hands 1 to a string
  // label; unlike 0, 1 cannot stand as a label among strings.
  object_t *ob = load(R"(
    mixed num(mixed v) { switch (v) { case 1: return 1; } return 0; }
    mixed str(mixed v) { switch (v) { case "a": return 1; } return 0; }
    mixed f(int which) { return which ? num("x") : str(1); }
  )");
  ASSERT_NE(ob, nullptr) << errors;
  EXPECT_NE(run(ob, "f", {1}).find("error: Bad argument 1 to switch"), std::string::npos) << run(ob, "f", {1});
  EXPECT_NE(run(ob, "f", {0}).find("error: Bad argument 1 to switch"), std::string::npos) << run(ob, "f", {0});
}

TEST_F(SwitchTest, LabelAndContextErrors) {
  struct Row {
    const char *source;
    const char *message;
  };
  // The mixed lists are tried with the string first, the integer first and a range after a string,
  // as the check must hold in either order. A switch is a target for break but not for continue,
  // so continue in a switch outside a loop is refused. A catch or time_expression body is cut off
  // from the loop around it, and neither statement may jump out.
  const Row rows[] = {
      {"void f(int x) { switch (x) { default: } }",
       "need case statements in switch/case, not just default:"},
      {"void f(mixed x) { switch (x) { case \"a\": case 1: } }", "Mixed case label list not allowed"},
      {"void f(mixed x) { switch (x) { case 1: case \"a\": } }", "Mixed case label list not allowed"},
      {"void f(mixed x) { switch (x) { case \"a\": case 2..3: } }", "Mixed case label list not allowed"},
      {"void f(mixed x) { switch (x) { case \"a\"..\"b\": } }", "String case labels not allowed as range bounds"},
      {"void f(int x) { switch (x) { case 1: default: default: } }", "Duplicate default label"},
      {"void f() { break; }", "break statement outside loop"},
      {"void f() { continue; }", "continue statement outside loop"},
      {"void f(int x) { switch (x) { case 1: continue; } }", "continue statement outside loop"},
      {"void f() { while (1) { catch { break; }; } }",
       "Cannot break out of catch { } or time_expression { }"},
      {"void f() { while (1) { time_expression { continue; }; } }",
       "Cannot continue out of catch { } or time_expression { }"},
  };
  for (const Row &r : rows) {
    std::string e = compile_errors(r.source);
    EXPECT_NE(e.find(r.message), std::string::npos) << r.source << "\n" << e;
  }
  // Accepted: the label 0 among strings, an empty range (dropped), break in
  // a loop inside a catch.
  for (const char *ok : {"void f(mixed x) { switch (x) { case \"a\": case 0: } }",
                         "void f(int x) { switch (x) { case 5..3: case 1: } }",
                         "void f() { catch { while (1) { break; } }; }"}) {
    // The range 5..3 holds no value, and case 1 still gives that switch a label.
    EXPECT_NE(compile(ok), nullptr) << ok << "\n" << errors;
  }
}

TEST_F(SwitchTest, OverlappingRangesNameBothPlaces) {
  std::string e = compile_errors(
      "int f(int x) {\n"
      "  switch (x) {\n"
      "    case 5..10: return 1;\n"
      "    case 8: return 2;\n"
      "  }\n"
      "}\n");
  EXPECT_NE(e.find("Overlapping cases: host.c:4 and host.c:3."), std::string::npos) << e;
  EXPECT_NE(compile("int f(int x) { switch (x) { case 5..10: return 1; case 11: return 2; } }"), nullptr)
      << errors;
}

TEST_F(SwitchTest, DuplicateLabelsWarnAndTheFirstWins) {
  // The repeats of 7 are split by 3 in the source, so they must be found by value and not by being
  // neighbours. Only the first 7 keeps its place: n(7) gives 1, not 3 or 4.
  object_t *ob = load(R"(
    int n(int x) {
      switch (x) {
        case 7: return 1;
        case 3: return 2;
        case 7: return 3;
        case 7: return 4;
      }
    }
    int s(int x) {
      switch (x ? "k" : "j") {
        case "k": return 1;
        case "j": return 2;
        case "k": return 3;
      }
    }
  )");
  ASSERT_NE(ob, nullptr) << errors;
  EXPECT_NE(errors.find("Duplicate case label 7; the first one is used"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Duplicate case label \"k\"; the first one is used"), std::string::npos) << errors;
  EXPECT_EQ(run(ob, "n", {7}), "1");
  EXPECT_EQ(run(ob, "n", {3}), "2");
  EXPECT_EQ(run(ob, "s", {1}), "1");
  EXPECT_EQ(run(ob, "s", {0}), "2");
}

// A switch of n single-key ranges: 2n table rows.
std::string range_switch(int n) {
  std::string s = "int f(int x) { switch (x) {\n";
  // Each range covers two keys and leaves two free, so neighbours never touch: n = 3 gives 0..1,
  // 4..5 and 8..9. A range takes one row for its start and one for its end.
  for (int i = 0; i < n; i++) s += "case " + std::to_string(i * 4) + ".." + std::to_string(i * 4 + 1) + ":\n";
  return s + "return 1; } return 0; }\n";
}

TEST_F(SwitchTest, SearchTablesStopAtTheLargestTheTypeByteDescribes) {
  // A large table that still fits the program's code limit.
  std::string src = range_switch(3000);
  src.insert(src.find("return 1;"), "case 99999:\n");
  object_t *ob = load(src);
  ASSERT_NE(ob, nullptr) << errors.substr(0, 300);
  EXPECT_EQ(run(ob, "f", {4 * 2999 + 1}), "1");
  EXPECT_EQ(run(ob, "f", {99999}), "1");
  EXPECT_EQ(run(ob, "f", {4 * 2999 + 2}), "0");

  // 4096 ranges need 8192 rows, one more than allowed.
  std::string e = compile_errors(range_switch(4096));
  EXPECT_NE(e.find("Too many case labels in switch: its table would have 8192 rows (limit 8191)"),
            std::string::npos)
      << e.substr(0, 300);
}

TEST_F(SwitchTest, DisassemblyShowsEachTableKind) {
  // The case bodies keep source order while the integer tables are ordered by key. In f, case 2
  // comes first at 000a, but row 0 stands for minval 1 and points to 000d; the value 2 uses row 2
  // - 1 = 1. In g the range 40..50 takes two rows, 0x28 marked as its start and 0x32 holding the
  // target 002d it shares with case 1.
  program_t *p = compile(
      "int f(int x) { switch (x) { case 2: return 5; case 1: return 6; } return 0; }\n"
      "int g(int x) { switch (x) { case 9: return 5; case 1: case 40..50: return 6; default: return 7; } }\n"
      "int h(string s) { switch (s) { case \"a\": return 1; case 0: break; } return 2; }\n");
  ASSERT_NE(p, nullptr) << errors;
  // The whole text is compared, so a change to the instructions, layout or print format alters it.
  // Each table sits inside the code, after the bodies, and a branch must jump over it: at 0010 in
  // f the offset 0e counts from its operand at 0011, giving 001f. Without a default label the
  // default address is such a branch, as in f and h; in g it is the body at 0030.
  std::string text = disassembly(p);
  // A direct table (f), a sorted table with a range and a default (g), a
  // string table with the label 0 (h).
  EXPECT_EQ(text,
      "\n"
      ";; Function: public int f(int)\n"
      "0000:  3D 00                     transfer_local                     ; LV0\n"
      "0002: switch\n"
      "      type: fe table: 0013-001f deflt: 0010\n"
      "000a:  0B 05                     byte                               ; 5\n"
      "000c:  2F                        return                             ; \n"
      "000d:  0B 06                     byte                               ; 6\n"
      "000f:  2F                        return                             ; \n"
      "0010:  19 0E 00                  branch                             ; 000e (001f)\n"
      "; host.c:1\n"
      "      switch table (for 0002)\n"
      "\t 0: 000d\n"
      "\t 1: 000a\n"
      "\tminval = 1\n"
      "001f:  30                        return_zero                        ; \n"
      "; host.c:1\n"
      "\n"
      ";; Function: public int g(int)\n"
      "0020:  3D 00                     transfer_local                     ; LV0\n"
      "0022: switch\n"
      "      type: f2 table: 0036-005e deflt: 0030\n"
      "002a:  0B 05                     byte                               ; 5\n"
      "002c:  2F                        return                             ; \n"
      "002d:  0B 06                     byte                               ; 6\n"
      "002f:  2F                        return                             ; \n"
      "0030:  0B 07                     byte                               ; 7\n"
      "0032:  2F                        return                             ; \n"
      "0033:  19 2A 00                  branch                             ; 002a (005e)\n"
      "; host.c:2\n"
      "      switch table (for 0022)\n"
      "\t0x1 \t002d\n"
      "\t0x9 \t002a\n"
      "\t0x28\t<range start>\n"
      "\t0x32\t002d\n"
      "005e:  30                        return_zero                        ; \n"
      "; host.c:2\n"
      "\n"
      ";; Function: public int h(string)\n"
      "005f:  3D 00                     transfer_local                     ; LV0\n"
      "0061: switch\n"
      "      type: 1f table: 0071-0085 deflt: 006e\n"
      "0069:  10                        const1                             ; \n"
      "006a:  2F                        return                             ; \n"
      "006b:  19 19 00                  branch                             ; 0019 (0085)\n"
      "006e:  19 16 00                  branch                             ; 0016 (0085)\n"
      "; host.c:3\n"
      "      switch table (for 0061)\n"
      "\t(nil)\t006b\n"
      "\t\"a\"\t0069\n"
      "0085:  0B 02                     byte                               ; 2\n"
      "0087:  2F                        return                             ; \n"
      "; host.c:3\n");
}

}  // namespace
