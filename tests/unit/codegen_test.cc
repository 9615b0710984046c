// Code generation round trips: LPC source compiled, disassembled and run in
// the interpreter, with the program record the compile assembles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/internal/compiler.h"
#include "compiler/internal/disassembler.h"
#include "lpc_host.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/program.h"

namespace {

class CodegenTest : public LpcTest {
 protected:
  // The bytecode of function name (up to the next function or the end).
  std::vector<int> code_of(program_t *p, const char *name) {
    int start = -1, end = p->program_size;
    for (int i = 0; i < p->num_functions_defined; i++) {
      if (std::strcmp(p->function_table[i].funcname, name) == 0) start = (int)p->function_table[i].address;
    }
    EXPECT_GE(start, 0) << name;
    for (int i = 0; i < p->num_functions_defined; i++) {
      int a = (int)p->function_table[i].address;
      if (a > start && a < end) end = a;
    }
    std::vector<int> bytes;
    for (int i = start; i >= 0 && i < end; i++) bytes.push_back((uint8_t)p->program[i]);
    return bytes;
  }
  std::vector<int> code(const std::string &source, const char *name = "f") {
    program_t *p = compile(source);
    EXPECT_NE(p, nullptr) << source << "\n" << errors;
    return p ? code_of(p, name) : std::vector<int>{};
  }
  // The same without the last-read marking, which keeps locals out of
  // packed pushes.
  std::vector<int> plain_code(const std::string &source, const char *name = "f") {
    g_compile.opt_no_optimize = true;
    program_t *p = compile(source);
    g_compile.opt_no_optimize = false;
    EXPECT_NE(p, nullptr) << source << "\n" << errors;
    return p ? code_of(p, name) : std::vector<int>{};
  }
};

struct RunCase {
  const char *source;
  const char *result;
};

TEST_F(CodegenTest, ConstructsRunToTheirResults) {
  const RunCase cases[] = {
      {"int f() { return 1 + 2; }", "3"},
      {"int f() { int a = 40; int b = 2; return a + b; }", "42"},
      {"int f() { return -300 - 70000; }", "-70300"},
      {"float f() { return 1.5; }", "1.500000"},
      {"string f() { return \"hello\"; }", "\"hello\""},
      {"mixed f() { return ({ 1, \"a\", 3 }); }", "({ /* sizeof() == 3 */\n  1,\n  \"a\",\n  3\n})"},
      {"mixed f() { return ([ \"k\": 7 ]); }", "([ /* sizeof() == 1 */\n  \"k\" : 7,\n])"},
      // Globals and their initialisers ("#global_init#").
      {"int g = 5; int h; int f() { h = g + 1; return h + g; }", "11"},
      // if / else, with and without a comparison as the condition.
      {"int f() { int a = 3; if (a < 5) return 1; else return 2; }", "1"},
      {"int f() { int a = 7; if (a < 5) return 1; else return 2; }", "2"},
      {"int f() { int a = 7; if (!(a < 5)) return 1; return 2; }", "1"},
      {"int f() { int a = 0; if (a) return 1; return 2; }", "2"},
      {"int f() { int a = 4; if (a == 4) return 1; return 2; }", "1"},
      {"int f() { int a = 4; if (a != 4) return 1; return 2; }", "2"},
      {"int f() { int a = 4; if (a >= 5) return 1; return 2; }", "2"},
      {"int f() { int a = 4; if (a > 3) return 1; return 2; }", "1"},
      {"int f() { int a = 4; if (a <= 3) return 1; return 2; }", "2"},
      {"int f() { int a = 4; return a < 3 ? 10 : 20; }", "20"},
      // Loops: test first, test last, break and continue.  (i < n on locals
      // becomes a loop instruction of its own; see LoopTestsAndLastReads.)
      {"int f() { int i = 0; int s = 0; while (i <= 4) { s = s + i; i = i + 1; } return s; }", "10"},
      {"int g = 3; int f() { int i = 0; do { i = i + 1; } while (i < g); return i; }", "3"},
      {"int f() { int i = 0; do { i = i + 1; } while (0); return i; }", "1"},
      {"int f() { int i = 0; while (0) { i = 9; } return i; }", "0"},
      {"int f() { int i = 0; while (1) { i = i + 1; if (i == 4) break; } return i; }", "4"},
      {"int f() { int i; int s; for (i = 0; i != 6; i = i + 1) { if (i == 2) continue; s = s + i; } "
       "return s; }",
       "13"},
      {"int f() { int i = 3; while (i != 0) i = i - 1; return i; }", "0"},
      // Calls of own functions, before and after their definition.
      {"int g(int a, int b) { return a - b; } int f() { return g(10, 4); }", "6"},
      {"int g(int a); int f() { return g(2) + 1; } int g(int a) { return a + a; }", "5"},
      // Untyped, a call before the definition declares the function.
      {"f() { return h(); } int h() { return 8; }", "8"},
      // Efuns, including one that takes a variable number of arguments.
      {"int f() { return sizeof(({ 1, 2, 3 })); }", "3"},
      {"mixed f() { return catch(1); }", "0"},
      {"f() { return catch(nosuch()); }", "\"*Undefined function called: nosuch\n\""},
      {"mixed f() { return ({ 1, 2, 3, 4 })[1..2]; }", "({ /* sizeof() == 2 */\n  2,\n  3\n})"},
  };
  for (const RunCase &c : cases) EXPECT_EQ(eval(c.source), c.result) << c.source;
}

TEST_F(CodegenTest, ArgumentsReachTheFunction) {
  object_t *ob = load("int f(int a, int b) { return a - b; }");
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(run(ob, "f", {9, 4}), "5");
  EXPECT_EQ(run(ob, "f", {9}), "9");  // a missing argument is 0
}

// Constant pushes take the shortest encoding and runs of small pushes pack
// into one F_PUSH.
TEST_F(CodegenTest, NumbersAndPushes) {
  struct Case {
    const char *expr;
    std::vector<int> bytes;  // before F_RETURN
  };
  const Case cases[] = {
      {"0", {F_RETURN_ZERO}},  // return 0 is a plain return
      {"1", {F_CONST1, F_RETURN}},
      {"63", {F_BYTE, 63, F_RETURN}},
      {"64", {F_BYTE, 64, F_RETURN}},
      {"255", {F_BYTE, 255, F_RETURN}},
      {"256", {F_SHORT_INT, 0x00, 0x01, F_RETURN}},
      {"-1", {F_NBYTE, 1, F_RETURN}},
      {"-255", {F_NBYTE, 255, F_RETURN}},
      {"-256", {F_SHORT_INT, 0x00, 0xFF, F_RETURN}},
      {"32767", {F_SHORT_INT, 0xFF, 0x7F, F_RETURN}},
      {"32768", {F_NUMBER, 0x00, 0x80, 0, 0, 0, 0, 0, 0, F_RETURN}},
      {"-32769", {F_NUMBER, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, F_RETURN}},
      {"({ 0, 1, 63 })", {F_PUSH, 3, 0x40, 0x41, 0x7F, F_AGGREGATE, 3, 0, F_RETURN}},
      {"({ 1, 64 })", {F_CONST1, F_BYTE, 64, F_AGGREGATE, 2, 0, F_RETURN}},
  };
  for (const Case &c : cases) {
    std::string src = std::string("mixed f() { return ") + c.expr + "; }";
    EXPECT_EQ(code(src), c.bytes) << c.expr;
  }
  // Locals 1, 2, 3 in a row: the first F_LOCAL is rewritten into the run.
  EXPECT_EQ(plain_code("mixed f(int a, int b, int c, int d) { return ({ b, c, d }); }"),
            (std::vector<int>{F_PUSH, 3, 0xC1, 0xC2, 0xC3, F_AGGREGATE, 3, 0, F_RETURN}));
  EXPECT_EQ(plain_code("mixed f(int a, int b) { return b; }"), (std::vector<int>{F_LOCAL, 1, F_RETURN}));
}

TEST_F(CodegenTest, LongPushRunsSplitAt255) {
  std::string src = "mixed f() { return ({ ";
  for (int i = 0; i < 300; i++) src += "1, ";
  src += "}); }";
  std::vector<int> bytes = code(src);
  ASSERT_GT(bytes.size(), 260u);
  EXPECT_EQ(bytes[0], F_PUSH);
  EXPECT_EQ(bytes[1], 255);
  EXPECT_EQ(bytes[2 + 255], F_PUSH);
  EXPECT_EQ(bytes[3 + 255], 45);
  std::string counted = "int f() { return sizeof(" + src.substr(src.find("({")) ;
  counted.replace(counted.rfind("; }"), 3, "); }");
  EXPECT_EQ(eval(counted), "300");
}

TEST_F(CodegenTest, StringIndicesChooseTheirEncoding) {
  // 70 distinct strings: the 65th (index 64, after the file name at 0) is
  // beyond the packable range.
  std::string src = "mixed f() { return ({ ";
  for (int i = 1; i < 70; i++) src += "\"s" + std::to_string(i) + "\", ";
  src += "}); }";
  program_t *p = compile(src);
  ASSERT_NE(p, nullptr) << errors;
  std::vector<int> bytes = code_of(p, "f");
  // One run of 63 strings (indices 1..63), then F_SHORT_STRING 64 alone.
  EXPECT_EQ(bytes[0], F_PUSH);
  EXPECT_EQ(bytes[1], 63);
  EXPECT_EQ(bytes[2 + 63], F_SHORT_STRING);
  EXPECT_EQ(bytes[3 + 63], 64);
  std::string value = run(load(src), "f");
  EXPECT_NE(value.find("\"s64\",\n  \"s65\""), std::string::npos) << value;
}

TEST_F(CodegenTest, BranchShapes) {
  // while (1) has no initial jump and ends in F_BBRANCH.
  EXPECT_EQ(code("void f() { while (1) { } }"), (std::vector<int>{F_BBRANCH, 1, 0, F_RETURN_ZERO}));
  // while (0) jumps over the body and has no backward branch.
  std::vector<int> never = code("void f(int a) { while (0) { a = 1; } }");
  ASSERT_GE(never.size(), 4u);
  EXPECT_EQ(never[0], F_BRANCH);
  EXPECT_EQ(never[1], (int)never.size() - 2);  // lands on the final return
  EXPECT_EQ(never.back(), F_RETURN_ZERO);
  for (int b : {F_BBRANCH, F_BBRANCH_WHEN_NON_ZERO, F_BBRANCH_WHEN_ZERO}) {
    EXPECT_EQ(std::count(never.begin(), never.end(), b), 0);
  }
  // while (x != 0) is while (x); while (!x) tests for zero.
  std::vector<int> ne = code("void f(int x) { while (x != 0) { } }");
  EXPECT_EQ(ne[ne.size() - 4], F_BBRANCH_WHEN_NON_ZERO);
  std::vector<int> nz = code("void f(int x) { while (!x) { } }");
  EXPECT_EQ(nz[nz.size() - 4], F_BBRANCH_WHEN_ZERO);
  // A constant equal to an opcode number is still a constant.
  EXPECT_EQ(code("void f() { while (33) { } }"), (std::vector<int>{F_BBRANCH, 1, 0, F_RETURN_ZERO}));
  // if (a < b) branches with F_BRANCH_GE; if (!(a < b)) computes F_LT.
  EXPECT_EQ(plain_code("int f(int a, int b) { if (a < b) return 1; return 2; }"),
            (std::vector<int>{F_PUSH, 2, 0xC0, 0xC1, F_BRANCH_GE, 4, 0, F_CONST1, F_RETURN, F_BYTE, 2,
                              F_RETURN}));
  EXPECT_EQ(plain_code("int f(int a, int b) { if (!(a < b)) return 1; return 2; }"),
            (std::vector<int>{F_PUSH, 2, 0xC0, 0xC1, F_LT, F_BRANCH_WHEN_NON_ZERO, 4, 0, F_CONST1,
                              F_RETURN, F_BYTE, 2, F_RETURN}));
}

TEST_F(CodegenTest, VoidEfunAsValuePushesZero) {
  std::vector<int> as_value = code("mixed f() { return write(\"x\"); }");
  EXPECT_EQ(as_value[as_value.size() - 2], F_CONST0);
  std::vector<int> as_statement = code("void f() { write(\"x\"); }");
  EXPECT_NE(as_statement[as_statement.size() - 2], F_CONST0);
}

TEST_F(CodegenTest, DeepNestingIsAnErrorLongStatementListsAreNot) {
  std::string deep = "int f() { return ";
  for (int i = 0; i < 520; i++) deep += "-(";
  deep += "f()";
  for (int i = 0; i < 520; i++) deep += ")";
  deep += "; }";
  EXPECT_EQ(compile(deep), nullptr);
  EXPECT_NE(errors.find("Expression nested too deeply."), std::string::npos) << errors;

  std::string flat = "int f() { int a; ";
  for (int i = 0; i < 5000; i++) flat += "a = a + 1; ";
  flat += "return a; }";
  EXPECT_EQ(eval(flat), "5000");
}

TEST_F(CodegenTest, OperandLimitsAreCompileErrors) {
  std::string many_locals = "int f() { ";
  for (int i = 0; i < 300; i++) many_locals += "int v" + std::to_string(i) + " = " + std::to_string(i) + "; ";
  many_locals += "return v299; }";
  EXPECT_EQ(compile(many_locals), nullptr);
  EXPECT_NE(errors.find("Too many local variables (limit 255)"), std::string::npos) << errors;

  std::string many_args = "int g(mixed *a...) { return sizeof(a); } int f() { return g(";
  for (int i = 0; i < 300; i++) many_args += "1, ";
  many_args += "1); }";
  EXPECT_EQ(compile(many_args), nullptr);
  EXPECT_NE(errors.find("Too many arguments (limit 255)"), std::string::npos) << errors;

  // More than 64 KiB of code in one branch: the offset and the program size
  // are both refused, never wrapped.
  std::string big = "mixed f(mixed x) { if (x) { ";
  for (int i = 0; i < 230; i++) {
    big += "x = ({ ";
    for (int k = 0; k < 100; k++) big += "1000, ";
    big += "}); ";
  }
  big += "} return x; }";
  EXPECT_EQ(compile(big), nullptr);
  EXPECT_NE(errors.find("branch limit exceeded in if, near line 1"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Program too large"), std::string::npos) << errors;
}

// The call forms that go through efuns: x->name(args) is call_other with
// x and the name in front; calling a function value is evaluate.
TEST_F(CodegenTest, CallOtherAndFunctionValueCalls) {
  struct Case {
    const char *source;
    const char *instruction;  // text of the call's disassembly line
  };
  const Case cases[] = {
      {"mixed f(object o) { return o->g(1); }", "EFUN_V (ARGS: 3) call_other("},
      {"mixed f(object o) { return o->g(); }", "EFUN_V (ARGS: 2) call_other("},
      {"mixed f(function g) { return (*g)(1, 2); }", "EFUN_V (ARGS: 3) evaluate("},
      {"mixed f(function g) { return g(1); }", "EFUN_V (ARGS: 2) evaluate("},
      {"function g; mixed f() { return g(); }", "EFUN_V (ARGS: 1) evaluate("},
      {"mixed f(mixed *a) { return a[0](7); }", "EFUN_V (ARGS: 2) evaluate("},
  };
  for (const Case &c : cases) {
    program_t *p = compile(c.source);
    ASSERT_NE(p, nullptr) << c.source << "\n" << errors;
    std::string text = disassembly(p);
    EXPECT_NE(text.find(c.instruction), std::string::npos) << c.source << "\n" << text;
  }
  EXPECT_EQ(eval("int g(int a) { return a + 1; } mixed f() { return this_object()->g(4); }"), "5");
}

// The loop-condition rewrite and the marking of last reads (the optimize
// pragma is on by default).
TEST_F(CodegenTest, LoopTestsAndLastReads) {
  struct Case {
    const char *source;
    std::vector<int> bytes;
  };
  const Case cases[] = {
      {"void f(int i, int n) { while (i < n) { } }",
       {F_BRANCH, 2, 0, F_LOOP_COND_LOCAL, 0, 1, 3, 0, F_RETURN_ZERO}},
      {"void f(int i) { while (i < 10) { } }",
       {F_BRANCH, 2, 0, F_LOOP_COND_NUMBER, 0, 10, 0, 0, 0, 0, 0, 0, 0, 10, 0, F_RETURN_ZERO}},
      {"void f(int i) { while (i--) { } }", {F_BRANCH, 2, 0, F_WHILE_DEC, 0, 2, 0, F_RETURN_ZERO}},
      // A global bound and <= are left to the general forms.
      {"int g; void f(int i) { while (i < g) { } }",
       {F_BRANCH, 2, 0, F_PUSH, 2, 0xC0, 0x80, F_BBRANCH_LT, 5, 0, F_RETURN_ZERO}},
      // Only the last straight-line read of a local moves its value.
      {"mixed f(int x) { return ({ x, x }); }",
       {F_LOCAL, 0, F_TRANSFER_LOCAL, 0, F_AGGREGATE, 2, 0, F_RETURN}},
      // A read in a conditional part is never marked and clears the mark of
      // the first read of x; the test of a is a's last read.
      {"void f(int x) { mixed a = x; if (a) a = x; }",
       {F_LOCAL, 0, F_VOID_ASSIGN_LOCAL, 1, F_TRANSFER_LOCAL, 1, F_BRANCH_WHEN_ZERO, 6, 0, F_LOCAL, 0,
        F_VOID_ASSIGN_LOCAL, 1, F_RETURN_ZERO}},
  };
  for (const Case &c : cases) EXPECT_EQ(code(c.source), c.bytes) << c.source;
  // x = g(x) in straight-line code: the read inside the call moves.
  std::vector<int> call = code("int g(int a) { return a; } int f(int x) { x = g(x); return 1; }");
  ASSERT_GE(call.size(), 2u);
  EXPECT_EQ(call[0], F_TRANSFER_LOCAL);
}

TEST_F(CodegenTest, DisassemblyText) {
  // The catch body has no side effects, so nothing is left of it; each
  // line's instructions are followed by a comment naming the line.
  program_t *p = compile("mixed f(int a) {\n  if (a == 2)\n    return catch(a);\n  return \"s\\n\";\n}\ng(x) { return x; }\n");
  ASSERT_NE(p, nullptr) << errors;
  EXPECT_EQ(disassembly(p),
            "\n;; Function: public mixed f(int)\n"
            "0000:  3D 00                     transfer_local                     ; LV0\n"
            "0002:  0B 02                     byte                               ; 2\n"
            "0004:  13 07 00                  branch_ne                          ; 0007 (000c)\n"
            "; host.c:2\n"
            "0007:  28 03 00                  catch                              ; 0003\n"
            "000a:  29                        end_catch                          ; \n"
            "000b:  2F                        return                             ; \n"
            "; host.c:3\n"
            "000c:  0E 01                     short_string                       ; \"s\\n\"\n"
            "000e:  2F                        return                             ; \n"
            "; host.c:4\n"
            "\n;; Function: public unknown g(args: 1)\n"
            "000f:  3D 00                     transfer_local                     ; LV0\n"
            "0011:  2F                        return                             ; \n"
            "; host.c:6\n");
}

}  // namespace
