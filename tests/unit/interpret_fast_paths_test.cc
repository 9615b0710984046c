// The loop's own integer paths (comparisons and the branches after them,
// +=, ++/--, *, &, array indexing) against the operators they stand in for:
// same values, same subtypes, same errors, and the references they take.
#include <gtest/gtest.h>

#include "lpc_host.h"

namespace {

struct Case {
  const char *body;    // the body of `mixed f()`
  const char *result;  // the value as literal text, or "error: " and the text
};

class InterpretFastPathsTest : public LpcTest {
 protected:
  void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases)
      EXPECT_EQ(eval(std::string("mixed f() { ") + c.body + " }"), c.result) << c.body;
  }
};

// Every comparison as a loop or if condition (the branch taken at once) and
// as a value; other operand types still reach the operators.
TEST_F(InterpretFastPathsTest, ComparisonsAndTheirBranches) {
  run_cases({
      {"int i, s; for (i = 0; i <= 5; i++) s += i; return s;", "15"},
      {"int i = 9, s; while (i > 3) { s += i; i--; } return s;", "39"},
      {"int i = 9, s; while (i >= 3) { s++; i -= 2; } return s;", "4"},
      {"int i, s; while (i != 4) { s += 10; i++; } return s;", "40"},
      {"int i, s; do { s++; } while (i++ == 0); return s;", "2"},
      {"int a = 3, b = 4; if (a <= b) return 1; return 2;", "1"},
      {"int a = 4, b = 3; if (!(a <= b)) return 1; return 2;", "1"},
      {"int a = 3, b = 4; return ({ a < b, a <= b, a > b, a >= b, a == b, a != b });",
       "({ /* sizeof() == 6 */\n  1,\n  1,\n  0,\n  0,\n  0,\n  1\n})"},
      {"mixed a = 1.5, b = 2; return (a <= b) + (b > a) * 10;", "11"},
      {"mixed a = \"b\", b = \"a\"; return a > b;", "1"},
      {"mixed a = ({}), b = 1; return a <= b;",
       "error: Bad argument 1 to <=\nExpected: int or string or float Got: ({ })"
       ".\n"},
  });
}

// Two locals, or a local and a small number, pushed together and taken at
// once by the comparison, comparing branch, + or - after them; other types
// still reach the operators.
TEST_F(InterpretFastPathsTest, PushedPairs) {
  run_cases({
      {"int a = 3, b = 4, s; if (a == b) s += 1; if (a != b) s += 2; if (a < b) s += 4;"
       " if (a > b) s += 8; if (a <= b) s += 16; if (a >= b) s += 32; return s;",
       "22"},
      {"int a = 3, s; if (a == 3) s += 1; if (a != 3) s += 2; if (a < 4) s += 4;"
       " if (a > 4) s += 8; if (a <= 2) s += 16; if (a >= 3) s += 32; return s;",
       "37"},
      {"int i = 10, s; while (i > 0) { s += i; i--; } return s;", "55"},
      {"int i, n = 5, s; for (i = 0; i != n; i++) s += i; return s;", "10"},
      {"int i, n = 5, s; for (i = 9; i >= n; i--) s += i; return s;", "35"},
      {"int a = 3; return ({ a < 4, a <= 2, a > 2, a >= 4, a == 3, a != 3 });",
       "({ /* sizeof() == 6 */\n  1,\n  0,\n  1,\n  0,\n  1,\n  0\n})"},
      {"int a = 9223372036854775807, b = 1; return ({ a + b, b - a, a - 1, b + 2 });",
       "({ /* sizeof() == 4 */\n  -9223372036854775808,\n  -9223372036854775806,\n"
       "  9223372036854775806,\n  3\n})"},
      // x - y keeps the left operand's subtype and + clears it; x - 1 gives
      // a defined number, as it always has.
      {"int x = ([])[1], y; return ({ undefinedp(x - y), undefinedp(x - 1),"
       " undefinedp(x + y), undefinedp(x + 1) });",
       "({ /* sizeof() == 4 */\n  1,\n  0,\n  0,\n  0\n})"},
      {"mixed a = 2.5; int b = 2; return ({ a > b, a - b, a + 1, b < a });",
       "({ /* sizeof() == 4 */\n  1,\n  0.500000,\n  3.500000,\n  1\n})"},
      {"mixed a = \"x\", b = \"y\"; return ({ a + b, a + 1, a < b });",
       "({ /* sizeof() == 3 */\n  \"xy\",\n  \"x1\",\n  1\n})"},
      // s += i with a local i: a number sum is made at once, others by +=.
      {"float s = 0.5; int i = 2; s += i; return s;", "2.500000"},
      {"string s = \"n\"; int i = 2; s += i; return s;", "\"n2\""},
      {"int s = ([])[1], i = 2; s += i; return ({ s, undefinedp(s) });",
       "({ /* sizeof() == 2 */\n  2,\n  0\n})"},
      {"int s = 9223372036854775807, i = 1; s += i; return s;", "-9223372036854775808"},
  });
}

// Packed pushes are checked when the program is compiled, each against the
// frames that run its code: a functional's bound values and arguments, an
// anonymous function's own locals, the frameless default-argument code, and
// a varargs function's collected array.
TEST_F(InterpretFastPathsTest, PushOperandsCheckedAtCompile) {
  const char *source =
      "int n; int next() { return ++n; }\n"
      "int dflt(int a, int b: (: next() :)) { return a * 10 + b; }\n"
      "int rest(int a, int *more...) { int k = a; return k - sizeof(more) + more[0]; }\n"
      "mixed f() {\n"
      "  int x = 10, y = 3;\n"
      "  function g = (: $(x) - $1 + $(y) :);\n"
      "  function h = function(int a, int b) { int c = a - b; return c < a ? c + b : 0; };\n"
      "  return ({ g(1), h(7, 2), dflt(4), rest(5, 6, 7), x - y });\n"
      "}\n";
  program_t *prog = compile(source);
  ASSERT_NE(prog, nullptr) << errors;
  EXPECT_TRUE(prog->pushes_checked);
  EXPECT_EQ(eval(source), "({ /* sizeof() == 5 */\n  12,\n  7,\n  41,\n  9,\n  7\n})");
}

// The number paths clear the undefined subtype as the operators do, wrap
// on overflow, and leave the value of x += y.
TEST_F(InterpretFastPathsTest, NumberVariables) {
  run_cases({
      {"int x = 2; int y = (x += 3); return x * 10 + y;", "55"},
      {"int x = ([])[1]; x += 0; return undefinedp(x);", "0"},
      {"int x = ([])[1]; x++; x--; return ({ x, undefinedp(x) });",
       "({ /* sizeof() == 2 */\n  0,\n  0\n})"},
      {"int x = 9223372036854775807; x++; return x;", "-9223372036854775808"},
      {"int x = -9223372036854775807 - 1; x--; return x;", "9223372036854775807"},
      {"int x = 9223372036854775807, y = 1; x += y; return x;", "-9223372036854775808"},
      {"int x = 4611686018427387904, y = 2; return x * y;", "-9223372036854775808"},
      {"int x = ([])[1], y = 3; return undefinedp(x * y) + undefinedp(x & y);", "0"},
      {"int x = 12, y = 10; return x & y;", "8"},
      {"mixed x = 1.5; x++; x += 1; return x;", "3.500000"},
      {"int x = 1; mixed y = 0.5; x += y; return x;", "1.500000"},
      {"int x = 1; mixed y = \"a\"; x += y; return x;",
       "error: Left hand side of += is a number (or zero); right side is not a number.\n"},
  });
}

// Elements read from an array held by a variable; the array keeps exactly
// its references (the sanitizer build sees a lost or extra one).
TEST_F(InterpretFastPathsTest, ArrayIndexing) {
  run_cases({
      {"int *a = ({ 1, 2, 3 }); int i = 2; return a[0] + a[i];", "4"},
      {"int *a = ({ 1, 2, 3 }); int *b = a; a[1] = 7; return b[1] * 10 + a[1];", "77"},
      {"mixed *a = ({ 1.5, \"s\", ({ 4 }) }); return ({ a[0], a[1], a[2][0] });",
       "({ /* sizeof() == 3 */\n  1.500000,\n  \"s\",\n  4\n})"},
      {"int *a = ({ 1 }); int i = 1; return a[i];", "error: Array index out of bounds.\n"},
      {"int *a = ({ 1 }); int i = -1; return a[i];",
       "error: Array index must be positive or zero.\n"},
      {"mixed *a = ({ 1 }); mixed i = \"x\"; return a[i];",
       "error: Array indexes must be integers.\n"},
      {"int i = 1; return ({ 5, 6 })[i];", "6"},
      {"mixed *a = ({ \"s\", ({ 4 }) }); int i, j = 1; mixed *b = a[j]; a = 0;"
       " return ({ a, b[i], sizeof(b) });",
       "({ /* sizeof() == 3 */\n  0,\n  4,\n  1\n})"},
      {"mixed *a = ({ \"s\", ({ 4 }) }); int i; string s = a[i]; a = 0; return s;", "\"s\""},
  });
}

// Elements assigned through an array held by a local or a global, as a
// statement (stored at once) and as a value; the replaced element is
// released and the stored one referenced once (the sanitizer build sees a
// leak or a double release), and bad indexes keep their messages.
TEST_F(InterpretFastPathsTest, ArrayElementAssignment) {
  run_cases({
      {"int *a = ({ 1, 2, 3 }); int i = 0, j = 2, t = a[i]; a[i] = a[j]; a[j] = t; return a;",
       "({ /* sizeof() == 3 */\n  3,\n  2,\n  1\n})"},
      {"mixed *a = ({ \"s\", ({ 1 }), ([ 1: 2 ]) }); mixed *b = ({ 5 }); int i;"
       " for (i = 0; i < 3; i++) a[i] = b; b[0] = 6; return a[0][0] + a[2][0];",
       "12"},
      {"int *a = ({ 1, 2 }); int i = 1; return (a[i] = 9) + a[1];", "18"},
      {"int *a = ({ 1 }); int i = 1; a[i] = 2; return 0;", "error: Array index out of bounds\n"},
      {"int *a = ({ 1 }); int i = -1; a[i] = 2; return 0;", "error: Array index out of bounds\n"},
      {"mixed *a = ({ 1 }); mixed i = \"x\"; a[i] = 2; return 0;",
       "error: Illegal type of index\n"},
      {"mixed a = ([ ]); a[\"k\"] = 3; return a[\"k\"];", "3"},
      {"mixed a = 0; int i; a[i] = 3; return 0;", "error: Value being indexed is zero.\n"},
  });
  EXPECT_EQ(eval("int *g = ({ 1, 2 }); mixed f() { int i = 1; g[i] = 5; return g[1]; }"), "5");
}

// An element read by a[i] with two locals and taken at once by what follows:
// a comparison (and its branch), comparing branch, + or - with a number
// local, a store into another element through two locals, or a statement
// assignment to a local.  Other operand types, bad indexes and targets that
// are not arrays go the general way, with their own results and messages.
TEST_F(InterpretFastPathsTest, ElementsTakenAtOnce) {
  run_cases({
      {"int *a = ({ 2, 5, 9, 4 }); int i, j = 3, p = 5;"
       " while (a[i] < p) i++; while (a[j] > p) j--; return i * 10 + j;",
       "13"},
      {"int *a = ({ 3 }); int i, p = 3, s; if (a[i] == p) s += 1; if (a[i] != p) s += 2;"
       " if (a[i] <= p) s += 4; if (a[i] >= p) s += 8; if (a[i] < p) s += 16;"
       " if (a[i] > p) s += 32; return s;",
       "13"},
      {"int *a = ({ 3 }); int i, p = 4;"
       " return ({ a[i] < p, a[i] <= p, a[i] > p, a[i] >= p, a[i] == p, a[i] != p,"
       " a[i] + p, a[i] - p });",
       "({ /* sizeof() == 8 */\n  1,\n  1,\n  0,\n  0,\n  0,\n  1,\n  7,\n  -1\n})"},
      {"int *a = ({ -9223372036854775807 - 1 }); int i, p = 1; return ({ a[i] - p, a[i] + p });",
       "({ /* sizeof() == 2 */\n  9223372036854775807,\n  -9223372036854775807\n})"},
      // The element is the left operand: - keeps its subtype, + clears it.
      {"int *a = ({ ([])[1] }); int i, p; return ({ undefinedp(a[i] - p), undefinedp(a[i] + p) });",
       "({ /* sizeof() == 2 */\n  1,\n  0\n})"},
      {"mixed *a = ({ 1.5, \"s\" }); int i, j = 1, p = 1;"
       " return ({ a[i] < p, a[i] - p, a[j] + p, a[j] != p });",
       "({ /* sizeof() == 4 */\n  0,\n  0.500000,\n  \"s1\",\n  1\n})"},
      {"int *a = ({ 1 }); int i; mixed p = \"x\"; return a[i] + p;", "\"1x\""},
      {"int *a = ({ 1 }); int i; mixed p = ({}); return a[i] < p;",
       "error: Bad argument 2 to <\nExpected: int or float Got: ({ }).\n"},
      // t = a[i], the array's last holder among the targets.
      {"mixed a = ({ 4, 5 }); int i = 1; a = a[i]; return a;", "5"},
      {"mixed *a = ({ 4, 2.5 }); int i = 1; mixed t = \"s\"; t = a[i]; return t;", "2.500000"},
      {"int *a = ({ 1, 2, 3 }), *b = allocate(3); int i = 2, k = 1; b[k] = a[i]; i = 0; k = 2;"
       " a[k] = a[i]; return ({ b[1], a[2] });",
       "({ /* sizeof() == 2 */\n  3,\n  1\n})"},
      {"mixed *a = ({ 1.5, \"s\" }), b = ({ 0, 0 }); int i, k = 1; b[k] = a[i]; i = 1; k = 0;"
       " b[k] = a[i]; return b;",
       "({ /* sizeof() == 2 */\n  \"s\",\n  1.500000\n})"},
      {"int *a = ({ 1 }); int i, k = 1; a[k] = a[i]; return 0;",
       "error: Array index out of bounds\n"},
      {"int *a = ({ 1 }); int i, k = -1; a[k] = a[i]; return 0;",
       "error: Array index out of bounds\n"},
      {"int *a = ({ 1 }); int i; mixed k = \"x\"; a[k] = a[i]; return 0;",
       "error: Illegal type of index\n"},
      {"int *a = ({ 7 }); mapping m = ([ ]); int i, k = 3; m[k] = a[i]; return m[3];", "7"},
      // b[k] = x with two locals: numbers and reals at once, others by
      // reference, arrays shared with other values seeing the store.
      {"int *a = ({ 1, 2 }), *b = a; int k = 1, x = 7; a[k] = x; return b[1];", "7"},
      {"mixed *a = ({ 1, 2 }); int k; mixed x = 0.5; a[k] = x; x = ({ 3 }); k = 1; a[k] = x;"
       " x[0] = 4; return ({ a[0], a[1][0] });",
       "({ /* sizeof() == 2 */\n  0.500000,\n  4\n})"},
      {"int *a = ({ 1 }); int k = 1, x = 2; a[k] = x; return 0;",
       "error: Array index out of bounds\n"},
      {"mixed a = ([ ]); int k = 1, x = 2; a[k] = x; return a[1];", "2"},
  });
}

// Local calls laid out on the loop's registers and returns that only restore
// the caller, beside the calls and returns that still go the general way:
// missing or collected arguments, values to release in the returning frame
// (below plain ones, above them, or returned; the sanitizer build sees a lost
// or extra reference), deferred calls, a reference alive, a return inside a
// catch, and a return that ends the evaluation.
TEST_F(InterpretFastPathsTest, CallsAndReturns) {
  const Case cases[] = {
      {"int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }\n"
       "mixed f() { return fib(15); }",
       "610"},
      {"int g(int a, int b: (: 7 :)) { return a * 10 + b; }\n"
       "int h(int a, int *rest...) { return a + sizeof(rest); }\n"
       "mixed f() { return ({ g(1), g(2, 3), h(4), h(4, 5, 6) }); }",
       "({ /* sizeof() == 4 */\n  17,\n  23,\n  4,\n  6\n})"},
      {"string g(string s, int n) { int k = n; return s + k; }\n"
       "int h(mixed *a, int n) { int m = n; return m; }\n"
       "mixed *k(int n) { return ({ n, n }); }\n"
       "mixed f() { string s = \"a\"; return ({ g(s, 2), h(({ 1 }), 3), k(4), g(s, 5) }); }",
       "({ /* sizeof() == 4 */\n  \"a2\",\n  3,\n  ({ /* sizeof() == 2 */\n    4,\n"
       "    4\n  }),\n  \"a5\"\n})"},
      {"int n; int g() { defer((: n = n * 10 + 1 :)); return 2; }\n"
       "mixed f() { int r = g(); return n * 10 + r; }",
       "12"},
      {"int one() { return 1; } void bump(int ref x) { x += one(); x += one(); }\n"
       "mixed f() { int a = 5; bump(ref a); return a + one(); }",
       "8"},
      {"int g(int n) { catch { return n + 1; }; return 0; }\n"
       "mixed f() { return g(1) * 10 + g(2); }",
       "23"},
  };
  for (const Case &c : cases) EXPECT_EQ(eval(c.body), c.result) << c.body;
}

// Errors raised while the loop has values of its own on the stack (pushed by
// a packed push or single pushes, strings and arrays among them): the catch
// gets the error, every value is released once (the sanitizer build sees a
// lost or extra reference) and the code after the catch runs on a sound
// stack.
TEST_F(InterpretFastPathsTest, ErrorsInTheLoopReleaseWhatItPushed) {
  const char *prelude = "string s = \"x\"; mixed *a = ({ 1 }), q; mixed i = 5, z; mixed r = ";
  const char *epilogue = " return r + sizeof(a) + s + q;";
  struct Row {
    const char *expr;
    const char *result;
  };
  const Row rows[] = {
      {"catch(q = ({ s, a, a[i] }));", "\"*Array index out of bounds.\n1x0\""},
      {"catch(q = ({ a, s, s, a[i] }));", "\"*Array index out of bounds.\n1x0\""},
      {"catch(q = ({ s, a, 1 / z }));", "\"*Division by zero\n1x0\""},
      {"catch(q = ({ s, a, capitalize(i) }));",
       "\"*Bad argument 1 to capitalize()\nExpected: string Got: 5.\n1x0\""},
      {"catch(q = ({ s, a, a[i] = 1 }));", "\"*Array index out of bounds\n1x0\""},
      {"catch(q = ({ s, a, f(i - 4) }));", "\"*Too deep recursion.\n1x0\""},
  };
  for (const Row &row : rows) {
    std::string body = std::string(prelude) + row.expr + epilogue;
    EXPECT_EQ(eval("mixed f(int n) { if (n) return f(n); " + body + " }"), row.result) << row.expr;
  }
}

}  // namespace
