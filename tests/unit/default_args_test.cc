// Default argument values: `int f(int a, int b: (: expr :))`, filled in when
// a call leaves the parameter out.
#include <gtest/gtest.h>

#include <string>

#include "lpc_host.h"

namespace {

class DefaultArgsTest : public LpcTest {};

TEST_F(DefaultArgsTest, OmittedArgumentsTakeTheirDefaults) {
  const char *g = "int g(int a, int b: (: 10 :), string c: (: \"x\" + \"y\" :)) "
                  "{ return a * 1000 + b * 10 + sizeof(c); }\n";
  struct {
    const char *body, *result;
  } cases[] = {
      {"return g(1);", "1102"},
      {"return g(1, 2);", "1022"},
      {"return g(1, 2, \"abcd\");", "1024"},
      // call_other reaches the defaults too.
      {"return this_object()->g(3);", "3102"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(eval(std::string(g) + "int f() { " + c.body + " }"), c.result) << c.body;
  }
  // The default is evaluated at each call, in the object that defines it.
  EXPECT_EQ(eval("int n; int next() { return ++n; } int g(int a: (: next() :)) { return a; } "
                 "int f() { g(); g(5); return g(); }"),
            "2");
}

TEST_F(DefaultArgsTest, Messages) {
  std::string many = "int g(";
  for (int i = 0; i < 16; i++) many += "int a" + std::to_string(i) + ", ";
  many += "int last: (: 1 :)) { return 1; }";
  struct {
    std::string source;
    const char *message;
  } cases[] = {
      {"int g(int a: (: 1 :), int b) { return a; }",
       "Function arguments with default value closure must be specified continuously."},
      {many, "Functions with default arguments can only have 16 args"},
      {"int g(int a, int b: (: a :)) { return b; }", "Illegal to use local variable in functional."},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(compile(c.source), nullptr) << c.source;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.source << "\n" << errors;
  }
  // A typed caller may leave out a defaulted argument.
  EXPECT_NE(compile("int g(int a, int b: (: 1 :)) { return a + b; } int f() { return g(1); }"),
            nullptr)
      << errors;
}

}  // namespace
