// Type compatibility and the call checks of efuns and LPC functions, with
// their exact messages.
#include <gtest/gtest.h>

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
      {CT_INT, CT_VOID, false, true},        {CT_INT | MOD_PUBLIC, CT_INT, true, true},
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
}

}  // namespace
