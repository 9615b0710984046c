// Arithmetic, bitwise, string and compound-assignment operators, run as LPC.
#include <gtest/gtest.h>

#include "base/internal/rc.h"
#include "lpc_host.h"

namespace {

struct Case {
  const char *code;    // an expression, or statements ending in a return
  const char *result;  // the value as literal text, or "error: " and the text
};

class OperatorsTest : public LpcTest {
 protected:
  // A case without "return" runs as `mixed f() { return <code>; }`, one with
  // it as the body of f.
  void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      std::string code = c.code;
      // This is a plain substring search, so an expression that merely contains the text "return",
      // even inside a string literal, would be taken as a function body.
      std::string src = code.find("return") == std::string::npos
                            ? "mixed f() { return " + code + "; }"
                            : "mixed f() { " + code + " }";
      // A mismatch does not end the loop: the remaining rows still run, and the streamed code
      // tells which row failed.
      EXPECT_EQ(eval(src), c.result) << c.code;
    }
  }
  // Binary cases "a OP b" run with both operands in variables, so that no
  // constant folding happens at compile time.
  void run_binary(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      std::string code = c.code;
      // The operator is whatever stands between the first and the last space, so operands must not
      // contain spaces: "1 << 64" splits at 1 and 4 into 1, << and 64. That is why arrays are
      // written ({2,3}); a space after the comma would move the split into the operand.
      size_t first = code.find(' '), last = code.rfind(' ');
      std::string src = "mixed f() { mixed a = " + code.substr(0, first) + "; mixed b = " +
                        code.substr(last + 1) + "; return a " +
                        code.substr(first + 1, last - first - 1) + " b; }";
      EXPECT_EQ(eval(src), c.result) << c.code;
    }
  }
};

TEST_F(OperatorsTest, Addition) {
  // Integer addition wraps at 64 bits, so the largest int plus 1 gives the smallest. The type
  // errors differ in wording and in the spaces after "+.", depending on the operand types, and the
  // rows pin each form exactly.
  run_binary({
      {"1 + 2", "3"},
      {"9223372036854775807 + 1", "-9223372036854775808"},
      {"1 + 0.5", "1.500000"},
      {"0.5 + 1", "1.500000"},
      {"\"a\" + 1", "\"a1\""},
      {"1 + \"a\"", "\"1a\""},
      {"1.5 + \"x\"", "\"1.500000x\""},
      {"\"x\" + 1.5", "\"x1.500000\""},
      {"\"ab\" + \"cd\"", "\"abcd\""},
      {"({1}) + ({2,3})", "({ /* sizeof() == 3 */\n  1,\n  2,\n  3\n})"},
      {"([1:2]) + ([1:3])", "([ /* sizeof() == 1 */\n  1 : 3,\n])"},
      {"({1}) + 2", "error: Bad type argument to +.  Had array and int.\n"},
      {"1 + ({1})", "error: Bad type argument to +. Had int and array\n"},
      {"([]) + 1.5", "error: Bad type argument to +. Had mapping and float\n"},
      {"1 + this_object()", "error: Bad type argument to +.  Had int and object.\n"},
  });
  run_cases({{"mixed z = \"\"; return 1 + z + 2;", "\"12\""}});
}

TEST_F(OperatorsTest, StringWithObjectNamesIt) {
  // The object's name is joined with a leading slash and no separator, hence "/host.cx" when the
  // string comes second.
  run_cases({
      {"\"x\" + this_object()", "\"x/host.c\""},
      {"this_object() + \"x\"", "\"/host.cx\""},
  });
}

TEST_F(OperatorsTest, SubtractionMultiplicationDivision) {
  // Division truncates toward zero and the remainder follows the dividend: -7 / 2 is -3 and -7 % 2
  // is -1, since -3 * 2 - 1 = -7. The smallest int divided by -1 would be 2^63, which does not
  // fit, so the result stays the smallest int. Multiplying mappings chains them: 1 leads to "a",
  // and "a" leads to 7.
  run_binary({
      {"5 - 7", "-2"},
      {"5 - 0.5", "4.500000"},
      {"({1,2,1,3}) - ({1})", "({ /* sizeof() == 2 */\n  2,\n  3\n})"},
      {"\"a\" - 1", "error: Bad left type to -.\n"},
      {"1 - ({})", "error: Arguments to - do not have compatible types.\n"},
      {"1 - \"a\"", "error: Bad right type to -.\n"},
      {"3 * 4", "12"},
      {"2 * 1.5", "3.000000"},
      {"([1:\"a\"]) * ([\"a\":7])", "([ /* sizeof() == 1 */\n  1 : 7,\n])"},
      {"([]) * 2", "error: Args to * are not compatible.\n"},
      {"7 / 2", "3"},
      {"-7 / 2", "-3"},
      {"-9223372036854775808 / -1", "-9223372036854775808"},
      {"7 / 0", "error: Division by zero\n"},
      {"7.0 / 0", "error: Division by zero\n"},
      {"7.0 / 0.0", "error: Division by zero\n"},
      {"7 / 0.0", "error: Division by 0.0\n"},
      {"7 / 2.0", "3.500000"},
      {"7 % -1", "0"},
      {"-7 % 2", "-1"},
      {"7 % 0", "error: Modulus by zero.\n"},
  });
}

TEST_F(OperatorsTest, BitwiseAndShifts) {
  // Shift counts are taken modulo 64, so 64 shifts by nothing and 65 by one. A right shift keeps
  // the sign.
  run_binary({
      {"12 & 10", "8"},
      {"12 | 10", "14"},
      {"12 ^ 10", "6"},
      {"1 << 64", "1"},
      {"1 << 65", "2"},
      {"-8 >> 1", "-4"},
      {"({1,2,3}) & ({3,1,5})", "({ /* sizeof() == 2 */\n  1,\n  3\n})"},
      {"({1,2}) | ({2,3})", "({ /* sizeof() == 3 */\n  1,\n  2,\n  3\n})"},
  });
  // Argument errors name the operand and the types expected.
  run_binary({
      {"1 & \"a\"", "error: Bad argument 2 to &\nExpected: int Got: \"a\".\n"},
      {"\"a\" ^ 1", "error: Bad argument 1 to ^\nExpected: int Got: \"a\".\n"},
      {"\"a\" * 2", "error: Bad argument 1 to *\nExpected: int or mapping or float Got: \"a\".\n"},
      {"2 / \"a\"", "error: Bad argument 2 to /\nExpected: int or float Got: \"a\".\n"},
      {"1 < \"a\"", "error: Bad argument 2 to <\nExpected: int or float Got: \"a\".\n"},
      {"({}) <= 1", "error: Bad argument 1 to <=\nExpected: int or string or float Got: ({ }).\n"},
  });
}

TEST_F(OperatorsTest, UnaryOperators) {
  // The casts to mixed keep the operand's type from the compiler, so that the operator's own check
  // at run time reports it. Negating the smallest int gives the same value back, as its positive
  // counterpart does not fit.
  run_cases({
      {"!0", "1"},
      {"!5", "0"},
      {"!0.0", "0"},
      {"!\"\"", "0"},
      {"-(-0.0)", "0.000000"},
      {"-(-9223372036854775807 - 1)", "-9223372036854775808"},
      {"-(mixed)\"a\"", "error: Bad argument to unary minus\n"},
      {"~(mixed)1.0", "error: Bad argument to ~\n"},
  });
}

TEST_F(OperatorsTest, CompoundAssignments) {
  // Compound forms have their own errors and rules: 1 + "a" gives "1a", but += refuses to turn an
  // int variable into a string. In the "Division by 0" texts the two letters stand for the left
  // and right operands, n for int and r for float. The bitwise chain runs 6, 2, 10, 11, then 22
  // (65 shifts by one), then 11.
  run_cases({
      {"mixed x = 1; x += 1.5; return x;", "2.500000"},
      {"mixed x = 1; return x += 2;", "3"},
      {"mixed x = \"a\"; x += 1; x += \"b\"; x += x; return x;", "\"a1ba1b\""},
      {"mixed x = ({ 1 }); x += ({ 2 }); return x;", "({ /* sizeof() == 2 */\n  1,\n  2\n})"},
      {"mapping x = ([ 1: 2 ]); x += ([ 3: 4 ]); return sizeof(x);", "2"},
      {"mixed x = 1; x += \"a\"; return x;",
       "error: Left hand side of += is a number (or zero); right side is not a number.\n"},
      {"mixed x = 10; x -= 0.5; return x;", "9.500000"},
      {"mixed x = ({ 1, 2 }); x -= ({ 2 }); return x;", "({ /* sizeof() == 1 */\n  1\n})"},
      {"mixed x = 1; x -= \"a\"; return x;", "error: Bad right type to -=\n"},
      {"mixed x = \"a\"; x -= 1; return x;", "error: Bad left type to -=\n"},
      {"mixed x = 3; x *= 2.0; return x;", "6.000000"},
      {"mixed x = 7; x /= -1; return x;", "-7"},
      {"mixed x = 7; x /= 0; return x;", "error: Division by 0nn\n"},
      {"mixed x = 7.0; x /= 0; return x;", "error: Division by 0rn\n"},
      {"mixed x = 7; x /= 0.0; return x;", "error: Division by 0nr\n"},
      {"mixed x = 7; x /= 2.0; return x;", "3.500000"},
      {"mixed x = 7; x %= 4; return x;", "3"},
      {"mixed x = 7; x %= 0; return x;", "error: Modulo by 0\n"},
      {"mixed x = 7.0; x %= 2; return x;", "error: Bad left type to %=\n"},
      {"mixed x = 6; x &= 3; x |= 8; x ^= 1; x <<= 65; x >>= 1; return x;", "11"},
      {"mixed x = 6; x &= \"a\"; return x;", "error: Bad right type to &=\n"},
      {"mixed x = \"a\"; x <<= 1; return x;", "error: Bad left type to <<=\n"},
  });
}

TEST_F(OperatorsTest, IncrementAndDecrement) {
  // The elements are evaluated from left to right on one variable: x++ yields 5 and leaves 6, ++x
  // yields 7, x-- yields 7 and leaves 6, and --x yields 5.
  run_cases({
      {"int x = 5; return ({ x++, x, ++x, x--, --x });",
       "({ /* sizeof() == 5 */\n  5,\n  6,\n  7,\n  7,\n  5\n})"},
      {"float x = 0.5; x++; return x;", "1.500000"},
      {"mixed x = \"a\"; x++; return x;", "error: ++ of non-numeric argument\n"},
  });
}

TEST_F(OperatorsTest, ConcatenationBeyondTheLimitKeepsTheOperands) {
  // s is a global, so its value outlives the caught error and g can measure it. It starts at 2
  // characters and doubles on each call; 62 doublings would need 2^63 characters, so the limit is
  // what ends the recursion.
  object_t *ob = load(
      "string s = \"ab\";\n"
      "int grow(int n) { if (n) { s += s; return grow(n - 1); } return 0; }\n"
      "mixed f() { mixed e = catch(grow(62)); return e; }\n"
      "int g() { return strlen(s); }\n");
  ASSERT_NE(ob, nullptr);
  // catch hands the message back as an ordinary string, so it appears in quotes with a leading "*"
  // and without the "error: " prefix.
  EXPECT_EQ(run(ob, "f"), "\"*Maximum string length exceeded in concatenation.\n\"");
  // The string stays the last length that fitted.
  LPC_INT len = std::stoll(run(ob, "g"));
  // The two bounds together pin the last doubling that fitted, whatever the limit is. With a limit
  // of 200000, s would stop at 131072, because 262144 is too long.
  LPC_INT limit = CONFIG_INT(CFG_MAX_STRING_LENGTH);
  EXPECT_LE(len, limit);
  EXPECT_GT(len * 2, limit);
}

}  // namespace

namespace {

TEST_F(OperatorsTest, SpreadingAnArray) {
  // The number of values is known only at run time: an expanded array of n elements replaces one
  // written item with n. Three written items therefore stay three for a one-element array and
  // become two for an empty one. In not_array the variable is mixed, so the wrong type is found
  // only when the expansion runs.
  object_t *ob = load(
      "varargs mixed sum(int a, int b, int c) { return ({ a, b, c }); }\n"
      "mixed spread() { mixed a = ({ 2, 3 }); return sum(1, a...); }\n"
      "mixed spread_one() { mixed a = ({ 2 }); return ({ 1, a..., 3 }); }\n"
      "mixed spread_none() { mixed a = ({ }); return ({ 1, a..., 2 }); }\n"
      "mixed not_array() { mixed a = 1; return ({ a... }); }\n");
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(run(ob, "spread"), "({ /* sizeof() == 3 */\n  1,\n  2,\n  3\n})");
  EXPECT_EQ(run(ob, "spread_one"), "({ /* sizeof() == 3 */\n  1,\n  2,\n  3\n})");
  EXPECT_EQ(run(ob, "spread_none"), "({ /* sizeof() == 2 */\n  1,\n  2\n})");
  EXPECT_EQ(run(ob, "not_array"), "error: Item being expanded with ... is not an array\n");
}

}  // namespace
