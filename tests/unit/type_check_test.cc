// Type compatibility and the call checks of efuns and LPC functions, with
// their exact messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/internal/compiler.h"
#include "compiler/internal/type_check.h"
#include "lpc_host.h"
#include "vm/internal/base/instrs.h"

namespace {

class TypeCheckTest : public LpcTest {};

TEST_F(TypeCheckTest, Compatibility) {
  constexpr int kIntArray = CT_ARRAY | CT_INT, kAnyArray = CT_ARRAY | CT_MIXED;
  constexpr int kStringArray = CT_ARRAY | CT_STRING;
  constexpr int kClass0 = CT_CLASS | 0, kClass1 = CT_CLASS | 1;
  struct Case {
    int t, target;
    bool one_way, both_ways;
  };
  const Case cases[] = {
      {CT_INT, CT_FLOAT, true, true},        {CT_FLOAT, CT_INT, true, true},
      {CT_INT, CT_STRING, false, false},     {CT_MIXED, CT_STRING, true, true},
      {CT_STRING, CT_MIXED, true, true},     {kIntArray, kAnyArray, true, true},
      {kAnyArray, kIntArray, true, true},    {kIntArray, kStringArray, false, false},
      {kClass0, kClass1, false, false},      {kClass0, kClass0, true, true},
      {kClass0, CT_MIXED, true, true},       {CT_INT, kIntArray, false, false},
      {kAnyArray, CT_INT, false, false},     {CT_NOVALUE, CT_INT, true, true},
      {CT_INT, CT_VOID, false, true},
      {static_cast<int>(CT_INT) | MOD_PUBLIC, CT_INT, true, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(compatible_types(c.t, c.target), c.one_way) << c.t << " -> " << c.target;
    EXPECT_EQ(compatible_types2(c.t, c.target), c.both_ways) << c.t << " <-> " << c.target;
  }
}

struct MessageCase {
  const char *source;
  const char *message;  // "" for a clean compile
};

TEST_F(TypeCheckTest, CallMessages) {
  const MessageCase cases[] = {
      {"string f() { return capitalize(1); }", "Bad argument 1 to efun capitalize()"},
      {"string f() { return capitalize(); }", "Too few arguments to 'capitalize'."},
      {"string f() { return capitalize(\"a\", \"b\"); }", "Too many arguments to 'capitalize'."},
      {"mixed f(mixed *a) { return capitalize(a...); }",
       "Illegal to pass variable number of arguments to non-varargs efun 'capitalize'."},
      // Untyped functions are not type-checked.
      {"f() { return capitalize(1); }", ""},
      {"int g(string a, string b) { return 1; } int f(string s) { return g(s, 1); }",
       "Bad type for argument 2 of g ( string vs int )"},
      {"int g(string a, string b) { return 1; } int f() { return g(0, \"x\"); }", ""},
      {"int g(int a, int b) { return 1; } int f() { return g(1); }",
       "Wrong number of arguments to 'g', expected: 2, minimum: 2, got: 1."},
      {"int g(int a, int b) { return 1; } int f(mixed *x) { return g(x...); }",
       "Illegal to pass a variable number of arguments to non-varargs function 'g'."},
      {"varargs int g(int a, int b) { return 1; } int f() { return g(1); }", ""},
      {"g() { return 1; } int f() { return g(1, 2); }", ""},
      {"h() { return k(); } int f() { return k(); }", "Function 'k' undefined."},
  };
  for (const MessageCase &c : cases) {
    program_t *p = compile(c.source);
    if (!*c.message) {
      EXPECT_NE(p, nullptr) << c.source << "\n" << errors;
    } else {
      EXPECT_EQ(p, nullptr) << c.source;
      EXPECT_NE(errors.find(std::string("error: ") + c.message), std::string::npos) << c.source << "\n"
                                                                                 << errors;
    }
  }
}

TEST_F(TypeCheckTest, EfunArgumentsAreCompletedAndPromoted) {
  struct Case {
    const char *source;
    const char *in_disassembly;
  };
  const Case cases[] = {
      // An omitted object argument is this_object().
      {"string f() { return file_name(); }", "EFUN: this_object("},
      // An int where only float is allowed becomes a float constant ...
      {"mixed f() { return translate(({}), 1, 2.0, 3.0); }", "; 1.000000"},
      // ... or a call of to_float.
      {"mixed f(int i) { return translate(({}), i, 2.0, 3.0); }", "EFUN: to_float("},
      // sizeof of an array literal is its element count, side effects kept.
      {"int f() { return sizeof(({ 1, 2, 3 })); }", "; 3"},
      {"int g() { return 1; } int f() { return sizeof(({ g(), 2 })); }", "g, pushed_args:0"},
  };
  for (const Case &c : cases) {
    program_t *p = compile(c.source);
    ASSERT_NE(p, nullptr) << c.source << "\n" << errors;
    std::string text = disassembly(p);
    EXPECT_NE(text.find(c.in_disassembly), std::string::npos) << c.source << "\n" << text;
  }
  // Where int or float is allowed the argument is left alone.
  program_t *p = compile("mixed f() { return sqrt(4); }");
  ASSERT_NE(p, nullptr) << errors;
  EXPECT_EQ(disassembly(p).find("real"), std::string::npos);
  EXPECT_EQ(eval("int f() { return sizeof(({ 1, 2, 3 })); }"), "3");
  // With spread elements a literal's length is known only when it runs:
  // neither its size nor a constant index into it is folded.
  const struct {
    const char *body;
    const char *result;
  } spread[] = {
      {"return sizeof(({ a..., a... }));", "6"},
      {"return sizeof(({ a... }));", "3"},
      {"return sizeof(({ 0, a... }));", "4"},
      {"return ({ a..., 9 })[1];", "2"},
      {"return ({ 9, a... })[<1];", "3"},
      {"return ({ a... })[2];", "3"},
  };
  for (const auto &c : spread) {
    EXPECT_EQ(eval(std::string("mixed f() { mixed *a = ({ 1, 2, 3 }); ") + c.body + " }"), c.result) << c.body;
  }
}

// The type rules of declarations and expressions in typed functions: each
// source compiles with exactly this first error, or cleanly ("").
TEST_F(TypeCheckTest, ExpressionAndDeclarationMessages) {
  const MessageCase cases[] = {
      {"int f() { return \"s\"; }",
       "Type of returned value doesn't match function return type ( string vs int )"},
      {"void f() { return 1; }", "Type of returned value doesn't match function return type ( int vs void )"},
      {"int x = \"s\";", "Type mismatch ( int vs string ) when initializing x"},
      {"void f() { int x = \"s\"; }", "Type mismatch ( int vs string ) when initializing x"},
      {"void f() { for (int i = \"a\"; i < 1; i++) ; }",
       "Type mismatch ( int vs string ) when initializing."},
      {"buffer b = \"abc\"; void f() { buffer c = ({ 1 }); }", ""},
      {"void f() { int i; i = \"s\"; }", "Bad assignment ( int vs string )."},
      {"void f() { object o; o -= 1; }", "Bad assignment ( object vs int )."},
      {"void f(mapping m) { int i; i ||= m; }", "Bad assignment ( int vs mapping )."},
      {"void f() { string s; s += 1; s += this_object(); }", ""},
      {"void f() { string s; s++; }", "Bad argument 1 to x++: \"string \""},
      {"void f() { string s; --s; }", "Bad argument 1 to --x: \"string \""},
      {"int f(string s) { return ~s; }", "Bad argument to ~: \"string \""},
      {"mixed f(int *a) { return -a; }", "Bad argument to unary '-': \"int * \""},
      {"int f(string s, int i) { return s == i; }",
       "== always false because of incompatible types ( string vs int )."},
      {"int f(string s, int i) { return s != i; }",
       "!= always true because of incompatible types ( string vs int )."},
      {"int f(int i, float x) { return i == x; }", ""},
      {"int f(object o) { return o < 1; }", "Bad left argument to '<' : \"object \""},
      {"int f(object o) { return 1 > o; }", "Bad right argument to '>' : \"object \""},
      {"int f(string s) { return s <= 1; }",
       "Arguments to <= do not have compatible types : ( string vs int )"},
      {"mixed f(function g, mixed m) { return g + m; }", "Bad left argument to '+' (function)"},
      {"mixed f(function g, mixed m) { return m + g; }", "Bad right argument to '+' (function)"},
      {"mixed f(object o, mapping m) { return o + m; }",
       "Invalid argument types to '+' ( object vs mapping )"},
      {"string f(object o, float x) { return o + \"\" + x; }", ""},
      {"mixed f(string a, string b) { return a - b; }", "Bad argument number 1 to '-': \"string \""},
      {"mixed f(mixed m, object o) { return m - o; }", "Bad argument number 2 to '-': \"object \""},
      {"mixed f(string s) { return s - 1; }", "Invalid types to '-' ( string vs int )"},
      {"mixed f(string s, mixed m) { return s * m; }", "Bad argument number 1 to '*': \"string \""},
      {"mixed f(int *a, int *b) { return a * b; }", "Bad argument number 1 to '*': \"int * \""},
      {"mixed f(mixed m, string s) { return m / s; }", "Bad argument 2 to '/': \"string \""},
      {"float f(int i, float x) { return i * x + i / x - x; }", ""},
      {"mixed f(int i) { return i[0]; }", "Value indexed has a bad type : \"int \""},
      {"mixed f(string s) { return s[\"a\"]; }", "Bad type of index: \"string \""},
      {"mixed f(mapping m) { return m[<1]; }", "Illegal index for mapping."},
      {"mixed f(int i) { return i[0..1]; }", "Bad type of argument used for range: \"int \""},
      {"mixed f(string s) { return s[\"a\"..]; }",
       "Bad type of left index to range operator: \"string \""},
      {"string f(string s) { return s[1..<2]; }", ""},
      {"mixed f(mapping m) { return m->key; }", "Left argument of -> is not a class"},
      {"mixed f(mapping m) { return m.key; }", ""},
      {"mixed f() { int x; return ref x; }", "ref illegal outside function argument list"},
      // Untyped functions are not checked.
      {"f(string s) { return s - 1; }", ""},
  };
  for (const MessageCase &c : cases) {
    program_t *p = compile(c.source);
    if (!*c.message) {
      EXPECT_NE(p, nullptr) << c.source << "\n" << errors;
      continue;
    }
    EXPECT_EQ(p, nullptr) << c.source;
    size_t first = errors.find("error: ");
    EXPECT_EQ(errors.compare(first + 7, std::strlen(c.message), c.message), 0) << c.source << "\n"
                                                                             << errors;
  }
}

TEST_F(TypeCheckTest, WarningsShowUnderPragmaWarnings) {
  ASSERT_NE(compile("#pragma warnings\nmixed f(int c) { return c ? 1 : \"s\"; }"), nullptr);
  EXPECT_NE(errors.find("warning: Types in ?: do not match ( int vs string )."), std::string::npos)
      << errors;
}

// Assignments convert between int and float; strict types check array
// elements and conversions at run time.
TEST_F(TypeCheckTest, ConversionsAndRunTimeChecks) {
  EXPECT_EQ(eval("int f() { int i = 1; i += 1.5; return i; }"), "2");
  EXPECT_EQ(eval("float f() { float x = 1; x += 2; return x; }"), "3.000000");
  EXPECT_EQ(eval("int f() { buffer b = to_buffer(\"ab\"); b += \"c\"; return sizeof(b); }"), "3");
  EXPECT_EQ(eval("#pragma strict_types\nint f() { mixed *a = ({ 1, \"x\" }); int *b = a; return b[0]; }"),
            "1");
  std::string bad =
      eval("#pragma strict_types\nint f() { mixed *a = ({ 1, \"x\" }); int *b = a; return b[1]; }");
  EXPECT_EQ(bad.rfind("error: ", 0), 0u) << bad;
  program_t *p = compile("#pragma strict_types\nint f(int *b) { return b[0]; }");
  ASSERT_NE(p, nullptr) << errors;
  EXPECT_NE(disassembly(p).find("F_TYPE_CHECK"), std::string::npos) << disassembly(p);
}

// A real constant where an int is wanted is converted when compiled, to what
// to_int gives for the same real at run time: truncated toward zero, held at
// the ends past them (the infinities too), NaN 0.  Each row compiles as an
// efun's argument, a bound argument of an efun pointer and the right side of
// an int's "+=", and the run-time to_int of the value gives the same int.
TEST_F(TypeCheckTest, RealConstantsConvertToIntsAsAtRunTime) {
  const struct {
    const char *real;
    const char *want;
  } cases[] = {
      {"2.9", "2"},
      {"-2.9", "-2"},
      {"-0.0", "0"},
      {"1e308 * 10.0", "9223372036854775807"},
      {"-1e308 * 10.0", "-9223372036854775808"},
      {"1e308 * 10.0 - 1e308 * 10.0", "0"},  // NaN
      {"1e300", "9223372036854775807"},
      {"-1e300", "-9223372036854775808"},
      {"9223372036854775807.0", "9223372036854775807"},  // 2^63 as a real
      {"-9223372036854775808.0", "-9223372036854775808"},
      {"9223372036854774784.0", "9223372036854774784"},  // the last real below 2^63
      {"-9223372036854774784.0", "-9223372036854774784"},
  };
  auto code = [this](const std::string &source) {
    program_t *p = compile(source);
    return p ? disassembly(p) : "no program: " + errors;
  };
  for (const auto &c : cases) {
    const std::string real = c.real, want = c.want;
    EXPECT_EQ(eval("int g(float x) { return to_int(x); } int f() { return g(" + real + "); }"), want) << real;
    EXPECT_EQ(eval("int f() { int i; i += " + real + "; return i; }"), want) << real;
    EXPECT_EQ(code("int f() { return random(" + real + "); }"),
              code("int f() { return random(" + want + "); }")) << real;
    EXPECT_EQ(code("function f() { return (: random, " + real + " :); }"),
              code("function f() { return (: random, " + want + " :); }")) << real;
  }
}

// Adding a constant 0 to a real, or taking a real from it, is done at run
// time: the sum turns a real -0.0 into 0.0 and the difference 0 - 0.0 is 0.0,
// which keeping the real as it is or negating it would not give.
TEST_F(TypeCheckTest, ZeroAddedToARealIsNotFoldedAway) {
  const struct {
    const char *expr;
    const char *want;
  } cases[] = {
      {"0 + z", "\"0.000000\""},
      {"z + 0", "\"0.000000\""},
      {"0 - p", "\"0.000000\""},
      {"z - 0", "\"-0.000000\""},
  };
  for (const auto &c : cases) {
    const std::string body = std::string("float z = -0.0, p = 0.0; int n = 0; ");
    std::string folded = eval("string f() { " + body + "return sprintf(\"%f\", " + c.expr + "); }");
    std::string run = c.expr;
    for (char &ch : run) {
      if (ch == '0') ch = 'n';
    }
    EXPECT_EQ(folded, c.want) << c.expr;
    EXPECT_EQ(eval("string f() { " + body + "return sprintf(\"%f\", " + run + "); }"), c.want) << run;
  }
}

}  // namespace
