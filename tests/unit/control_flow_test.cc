// Branches, short-circuit operators, the fused loop-counter instructions and
// time expressions, run as LPC.
#include <gtest/gtest.h>

#include "lpc_host.h"

namespace {

struct Case {
  const char *body;    // the body of `mixed f()`
  const char *result;  // the value as literal text, or "error: " and the text
};

class ControlFlowTest : public LpcTest {
 protected:
  void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases)
      EXPECT_EQ(eval(std::string("mixed f() { ") + c.body + " }"), c.result) << c.body;
  }
  // The disassembly of f's program, to make sure a case runs the instruction
  // it is meant to.
  std::string code_of(const std::string &body) {
    program_t *p = compile("mixed f() { " + body + " }");
    return p ? disassembly(p) : "compile error: " + errors;
  }
};

TEST_F(ControlFlowTest, ShortCircuitKeepsTheDecidingValue) {
  run_cases({
      {"mixed a = 0, b = \"x\"; return a || b;", "\"x\""},
      {"mixed a = ({}), b = 2; return a || b;", "({ })"},
      {"mixed a = 0.0, b = 2; return a && b;", "0.000000"},
      {"mixed a = \"s\", b = 2; return a && b;", "2"},
      // The right operand runs only when the left one does not decide.
      {"int n; mixed a = 0; a && (n = 1); return n;", "0"},
      {"int n; mixed a = 1; a || (n = 1); return n;", "0"},
      {"int n; mixed a = 1; a && (n = 5); return n;", "5"},
      // ?? tests for undefined only: a defined 0 decides.
      {"mapping m = ([]); return m[\"x\"] ?? 3;", "3"},
      {"mixed a = 0; return a ?? 3;", "0"},
      {"mixed a = \"v\"; return a ?? 3;", "\"v\""},
  });
}

TEST_F(ControlFlowTest, LogicalAssignmentsAssignOnlyWhenTheTargetDoesNotDecide) {
  run_cases({
      {"mixed a = 0; a ||= 4; return a;", "4"},
      {"mixed a = 2; return (a ||= 4) + \",\" + a;", "\"2,2\""},
      {"mixed a = 2; a &&= 4; return a;", "4"},
      {"mixed a = 0; return (a &&= 4) + \",\" + a;", "\"0,0\""},
      {"mapping m = ([]); m[\"k\"] ?\?= 7; return m[\"k\"];", "7"},
      {"mapping m = ([\"k\" : 0]); m[\"k\"] ?\?= 7; return m[\"k\"];", "0"},
      {"int *v = ({ 0, 5 }); v[0] ||= 1; v[1] ||= 9; return v[0] + \",\" + v[1];", "\"1,5\""},
  });
}

TEST_F(ControlFlowTest, CountingLoopsUseTheFusedInstructions) {
  EXPECT_NE(code_of("int i, s; for (i = 0; i < 10; i++) s += i; return s;")
                .find("LV0 < 10"),
            std::string::npos);
  EXPECT_NE(code_of("int i, n = 5, s; while (i < n) { s += i; i++; } return s;").find("LV0 < LV1"),
            std::string::npos);
  EXPECT_NE(code_of("int n = 3, s; while (n--) s++; return s;").find("--, branch"),
            std::string::npos);
}

TEST_F(ControlFlowTest, LoopCounterOperandTypes) {
  run_cases({
      {"int i, s; for (i = 0; i < 10; i++) s += i; return s;", "45"},
      {"int i, n = 5, s; while (i < n) { s += i; i++; } return s;", "10"},
      {"int i = 7, n = 5, s; while (i < n) s++; return s;", "0"},
      {"int s; for (float x = 0.5; x < 3; x++) s++; return s;", "3"},
      {"int s; float n = 2.5; for (int i = 0; i < n; i++) s++; return s;", "3"},
      {"string a = \"\", b = \"aaa\"; int n; while (a < b) { a += \"a\"; n++; } return n;", "3"},
      {"int n = 3, s; while (n--) s++; return s + \",\" + n;", "\"3,-1\""},
      // A real counts down to its fraction, which truncates to 0.
      {"float x = 2.5; int s; while (x--) s++; return s + \",\" + x;", "\"2,-0.500000\""},
      {"mixed a = \"x\"; int n = 3; while (a < n) a = 0; return 1;",
       "error: 2nd argument to < is not string when the 1st is.\n"},
      {"mixed a = 1; mixed n = \"x\"; while (a < n) a = 0; return 1;",
       "error: 2nd argument to < is not numeric when the 1st is.\n"},
      {"mixed a = ({}); mixed n = 1; while (a < n) a = 0; return 1;",
       "error: Bad 1st argument to <.\n"},
      {"mixed a = \"x\"; while (a < 3) a = 5; return 1;",
       "error: Right side of < is a number, left side is not.\n"},
      {"mixed x = \"a\"; while (x--) ; return 1;", "error: -- of non-numeric argument\n"},
      {"mixed i; for (i = 0; i < 3; i++) i = \"a\"; return 1;",
       "error: ++ of non-numeric argument\n"},
  });
}

TEST_F(ControlFlowTest, CatchInsideLoopsRestoresTheStack) {
  run_cases({
      // Each caught error trims the stack back to the catch; the loop's locals
      // and the partial sum survive every round.
      {"int i, s, z; for (i = 0; i < 50; i++) s += stringp(catch(s = s / z)) * 2; return s;", "100"},
      {"int s, z; return catch(s = s / z);", "\"*Division by zero\n\""},
      {"int i, s; mixed e; for (i = 0; i < 4; i++) e = catch(s += i); return s + \",\" + e;",
       "\"6,0\""},
      // A return inside the body leaves the loop and the catch together.
      {"int i; for (i = 0; i < 9; i++) catch { if (i == 3) return i * 10; }; return -1;", "30"},
  });
}

// An expression whose value nobody uses still runs when it can raise: the
// catch around it yields the error, and outside a catch the error ends the
// function.
TEST_F(ControlFlowTest, ExpressionsThatCanRaiseRunThoughTheirValueIsUnused) {
  run_cases({
      {"int z; return catch(1 / z);", "\"*Division by zero\n\""},
      {"int z; return catch(1 % z);", "\"*Modulus by zero.\n\""},
      {"float z = 0.0; return catch(1.0 / z);", "\"*Division by zero\n\""},
      {"int *a = ({ 1 }); int i = 3; return catch(a[i]);", "\"*Array index out of bounds.\n\""},
      {"int *a = ({ 1 }); return catch(a[<5]);", "\"*Array index out of bounds.\n\""},
      {"string s = \"e\\u0301x\"; return catch(s[0]);",
       "\"*String index only work for single codepoint character.\n\""},
      {"mixed m; return catch(m[1..2]);", "\"*Cannot index type 'int' using [ .. ] operator.\n\""},
      {"mixed m; return catch(m[1..]);", "\"*Bad argument to [ .. ] range operator.\n\""},
      {"mixed m = 1; return catch(m + ({}));", "\"*Bad type argument to +. Had int and array\n\""},
      {"mixed m = ({}); return catch(-m);", "\"*Bad argument to unary minus\n\""},
      {"mixed m = \"s\"; return catch(~m);", "\"*Bad argument to ~\n\""},
      {"mixed m = \"s\"; return catch(m < 1);", "\"*Bad argument 2 to <\nExpected: string Got: 1.\n\""},
      {"mixed m = 0; return catch(m[0], 1);", "\"*Value being indexed is zero.\n\""},
      {"int z; return catch { 1 / z; };", "\"*Division by zero\n\""},
      // Side-effect free and unable to raise: nothing runs, the catch gives 0.
      {"int a = 1, b = 2; return catch(a + b * 2);", "0"},
      {"int z; 1 / z; return 1;", "error: Division by zero\n"},
  });
  EXPECT_EQ(eval("class c { int x; } mixed f() { class c v; return catch(v->x); }"),
            "\"*Tried to take a member of something that isn't a class.\n\"");
}

// A catch or time_expression body is no block of its own: its locals stay in
// scope to the end of the enclosing block.
TEST_F(ControlFlowTest, LocalsOfCatchBodiesOutliveTheBody) {
  run_cases({
      {"catch { int q = 5; }; return q;", "5"},
      {"time_expression { int q = 6; }; return q;", "6"},
      {"int z; catch { int q = 7; q = q / z; }; return q;", "7"},
      {"int r; { catch { int q = 8; }; r = q; } return r;", "8"},
      {"switch (1) { case 1: catch { int q = 9; }; return q; } return 0;", "9"},
  });
  const char *out_of_scope[] = {
      "{ int q = 1; } return q;",
      "{ catch { int q = 1; }; } return q;",
      "switch (1) { case 1: catch { int q = 1; }; } return q;",
  };
  for (const char *body : out_of_scope) {
    EXPECT_EQ(compile(std::string("mixed f() { ") + body + " }"), nullptr) << body;
    EXPECT_NE(errors.find("Undefined variable 'q'"), std::string::npos) << body << errors;
  }
}

TEST_F(ControlFlowTest, TimeExpressionGivesElapsedMicroseconds) {
  run_cases({
      {"int t = time_expression { int i; for (i = 0; i < 100; i++); }; "
       "return intp(t) && t >= 0 && t < 60000000;",
       "1"},
  });
}

}  // namespace
