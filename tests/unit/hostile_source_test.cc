// Sources that once crashed or hung the compiler: each must end in a
// program, diagnostics, or an LPC error, and leave the compiler sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lpc_host.h"
#include "vm/internal/simulate.h"

namespace {

class HostileSourceTest : public LpcTest {};

// Error recovery drops a half-read anonymous function (the reserved type
// name before "(" is refused, then the parameter list is no list): the
// enclosing function's locals must be back, so its parameters still resolve.
TEST_F(HostileSourceTest, RecoveryDropsAHalfReadAnonymousFunction) {
  const char *sources[] = {
      "void f(int n) { int (1); n = 2; }",
      "void f(int a, int b, int c) { int (x); a = b + c; }",
      "void f(int n, int m: (: 1 :)) { int (1); n = m; }",
      "void f(int n) { foreach (int i in ({})) { int (1); } n = 1; }",
  };
  for (const char *source : sources) {
    EXPECT_EQ(compile(source), nullptr) << source;
    EXPECT_NE(errors.find("Reserved type name unexpected."), std::string::npos) << source << errors;
    EXPECT_EQ(errors.find("Undefined variable"), std::string::npos) << source << errors;
  }
  // The next compile starts from a clean state.
  EXPECT_EQ(eval("int f(int n: (: 4 :)) { function g = function(int x) { return x * 3; }; return g(n); }"),
            "12");
}

// A last directive line ending in an odd number of backslashes, with no line
// end after it, in the file itself or in an included header.
TEST_F(HostileSourceTest, DirectiveContinuedIntoTheEndOfTheBuffer) {
  for (const char *source : {"#define A 1 \\", "#if 1\\", "#\\", "#define A 1 \\\\\\"}) {
    compile(source);  // diagnostics or none, but no crash
  }
  char dir[] = "/tmp/hostile-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string header = std::string(dir) + "/odd.h";
  FILE *f = std::fopen(header.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("#define A 7 \\", f);
  std::fclose(f);
  {
    scoped_chdir_t cwd(dir);
    ASSERT_TRUE(cwd.ok);
    EXPECT_EQ(eval("#include \"odd.h\"\nint f() { return A; }"), "7");
  }
  std::remove(header.c_str());
  rmdir(dir);
}

// Blanks in a macro argument are looked at once each: a million of them
// would take hours if every blank looked ahead over the rest of its run.
TEST_F(HostileSourceTest, LongBlankRunInAMacroArgument) {
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 4 << 20;
  std::string source = "#define F(x) x\nint f() { return F(1" + std::string(1000000, ' ') + "+ 2); }";
  EXPECT_EQ(eval(source), "3");
}

// Self-doubling arguments grow as 2 to the nesting depth: the expansion stops
// at "maximum string length" and the compile fails naming it.
TEST_F(HostileSourceTest, SelfDoublingMacroArgumentsAreCapped) {
  auto nested = [](int depth) {
    std::string s = "1";
    for (int i = 0; i < depth; i++) s = "X(" + s + ")";
    return "#define X(a) a+a\nint f() { return " + s + "; }";
  };
  EXPECT_EQ(eval(nested(3)), "8");
  EXPECT_EQ(compile(nested(40)), nullptr);
  EXPECT_NE(errors.find("Macro expansion longer than the maximum string length"), std::string::npos)
      << errors;
}

// Input the scanner cannot take as it stands (a backslash with nothing to
// escape after it in a literal, macro arguments past the string bound) is a
// compile error where it stands: the compile raises no error of its own, so
// its load fails as any load of a source with errors does.
TEST_F(HostileSourceTest, UnscannableInputIsACompileErrorWhereItStands) {
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 1000;
  const std::string nul(1, '\0');
  const struct {
    const char *what;
    std::string source;
    const char *error;  // the first diagnostic's first line
  } cases[] = {
      {"a backslash before a NUL byte in a string", "string s = \"a\\" + nul + "b\";\n",
       "/host.c:1:15: error: Illegal embedded NUL byte (0x00) in source"},
      {"... in a template", "string s = `a\\" + nul + "b`;\n",
       "/host.c:1:15: error: Illegal embedded NUL byte (0x00) in source"},
      {"... in a character literal", "int c = '\\" + nul + "';\n",
       "/host.c:1:11: error: Illegal embedded NUL byte (0x00) in source"},
      {"a backslash ending a macro's text inside a string", "#define Q \"a\\ \nstring s = Q b\";\n",
       "/host.c:2:12: error: Illegal character '\\' (0x5c)"},
      {"macro arguments past the string bound", "#define M(a) 1\nint x = M(" + std::string(2000, 'a') + ");\n",
       "/host.c:2:9: error: Macro arguments longer than the maximum string length"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(compile(c.source), nullptr) << c.what;
    EXPECT_EQ(errors.substr(0, errors.find('\n')), c.error) << c.what << "\n" << errors;
  }
  // The next compile starts from a clean state.
  EXPECT_EQ(eval("int f() { return 1; }"), "1");
}

// A compile under a spent evaluation limit stops with the limit's error, as
// LPC code does, instead of compiling on.
TEST_F(HostileSourceTest, CompilePastTheEvaluationLimitStops) {
  outoftime = 1;
  EXPECT_EQ(compile("int f() { return 1; }"), nullptr);
  EXPECT_EQ(errors.substr(0, errors.find('\n') + 1), "error: Too long evaluation. Execution aborted.\n");
  max_eval_error = 0;
  outoftime = 0;
}

}  // namespace
