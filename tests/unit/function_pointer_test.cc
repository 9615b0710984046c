// Function values written in LPC: pointers to functions and efuns with
// bound arguments, functionals with $N parameters and $( ) captures,
// anonymous functions, efun:: overrides and the compiler's messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/internal/compiler.h"
#include "base/internal/rc.h"
#include "compiler/internal/function_pointers.h"
#include "vm/internal/master.h"
#include "lpc_host.h"
#include "test_support.h"

namespace {

// Helpers every case's source can call.
const char *const kPrelude =
    "int add(int a, int b) { return a + b; }\n"
    "mixed *three(mixed a, mixed b, mixed c) { return ({ a, b, c }); }\n"
    "int counter = 5;\n";

struct Case {
  const char *body;    // the body of `mixed f()`
  const char *result;  // the value as literal text, or "error: " and the text
};

struct ErrorCase {
  const char *source;   // a whole program
  const char *message;  // a diagnostic it must report
};

class FunctionPointerTest : public LpcTest {
 protected:
  void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      EXPECT_EQ(eval(std::string(kPrelude) + "mixed f() { " + c.body + " }"), c.result) << c.body;
    }
  }
  void expect_messages(const std::vector<ErrorCase> &cases) {
    for (const ErrorCase &c : cases) {
      compile(c.source);
      EXPECT_NE(errors.find(c.message), std::string::npos) << c.source << "\n" << errors;
    }
  }
};

TEST_F(FunctionPointerTest, LocalFunctionPointersPutBoundArgumentsFirst) {
  run_cases({
      {"function g = (: add :); return evaluate(g, 1, 2);", "3"},
      {"function g = (: add, 10 :); return evaluate(g, 5);", "15"},
      {"function g = (: three, 1, 2 :); return g(3);", "({ /* sizeof() == 3 */\n  1,\n  2,\n  3\n})"},
      // Missing arguments arrive as 0; the bound ones are not used up.
      {"function g = (: three, \"a\" :); evaluate(g, 1, 2); return (*g)();",
       "({ /* sizeof() == 3 */\n  \"a\",\n  0,\n  0\n})"},
      // Bound arguments are evaluated once, when the pointer is made.
      {"int n = 1; function g = (: add, n :); n = 50; return evaluate(g, 1);", "2"},
      {"mixed *v = ({ 1, 2 }); function g = (: three, v... :); return g(9);",
       "({ /* sizeof() == 3 */\n  1,\n  2,\n  9\n})"},
  });
}

TEST_F(FunctionPointerTest, EfunPointers) {
  run_cases({
      {"function g = (: sizeof :); return evaluate(g, ({ 1, 2, 3 }));", "3"},
      {"function g = (: implode, ({ \"a\", \"b\" }) :); return evaluate(g, \"-\");", "\"a-b\""},
      {"function g = (: efun::sizeof :); return g(({ 4 }));", "1"},
      {"function g = (: efun::implode, ({ \"x\", \"y\" }), \"+\" :); return g();", "\"x+y\""},
      // evaluate of anything but a function value is that value.
      {"return evaluate(5, 1, 2);", "5"},
  });
}

TEST_F(FunctionPointerTest, FunctionalsTakeDollarParametersAfterTheirCaptures) {
  run_cases({
      {"function g = (: $1 * $2 :); return evaluate(g, 3, 4);", "12"},
      {"function g = (: $2 :); return g(1, 2);", "2"},
      {"function g = (: add($1, 100) :); return g(1);", "101"},
      // A global is read when the functional runs, not when it is made.
      {"function g = (: counter :); counter = 7; return g();", "7"},
      {"function g = (: counter + $1 :); counter = 1; return g(1);", "2"},
      // $( ) is evaluated where the functional is made and kept.
      {"int x = 10; function g = (: $(x) + $1 :); x = 20; return g(1);", "11"},
      {"int x = 2, y = 3; function g = (: $(x * 10) + $(y) :); x = y = 0; return g();", "23"},
      {"int x = 1; function g = (: ({ $(x), $1, $(x + 1), $2 }) :); return sizeof(g(7, 8)) + g(7, 8)[3];",
       "12"},
      // Each evaluation of the constructor captures afresh.
      {"function *fs = ({}); for (int i = 0; i < 3; i++) fs += ({ (: $(i) * $1 :) });"
       " return fs[0](5) + fs[1](5) + fs[2](5);",
       "15"},
      {"function g = (: (: $(1) + $1 :) :); function h = g(); return h(2);", "3"},
  });
}

TEST_F(FunctionPointerTest, AnonymousFunctions) {
  run_cases({
      {"function h = function(int a, int b) { int c = a * b; return c + 1; }; return h(3, 4);", "13"},
      {"function h = function() { }; return h();", "0"},
      {"function h = function(int a) { return add(a, counter); }; return h(1);", "6"},
      // The enclosing locals are out of sight inside and back after.
      {"int x = 1; function h = function(int x) { return x * 2; }; return x + h(5);", "11"},
      // A functional inside captures the anonymous function's own values.
      {"function h = function(int a) { return (: $(a) + $1 :); }; return evaluate(h(5), 1);", "6"},
  });
}

TEST_F(FunctionPointerTest, Messages) {
  expect_messages({
      {"void f() { int x; function g = (: x :); }", "Illegal to use local variable in a functional."},
      {"void f() { int x; function g = (: x + 1 :); }", "Illegal to use local variable in functional."},
      {"int glob; void f() { function g = (: glob, 1 :); }", "Can't give parameters to functional."},
      {"class foo { int a; } void f() { function g = (: foo :); }",
       "Unknown function 'foo' in functional"},
      {"void f() { function g = (: sizeof, ({}), 2 :); }", "Too many arguments to sizeof"},
      {"void f() { function g = (: upper_case, 5 :); }", "Bad argument 1 to efun upper_case()"},
      {"#pragma warnings\nvoid f() { function g = (: \"abc\" :); }",
       "Function pointer returning string constant is NOT a function call"},
      {"void f() { int x; function h = function(int a) { return x; }; }", "Undefined variable 'x'"},
      {"void f() { function h = function(int a...) { return a; }; }",
       "Anonymous varargs functions aren't implemented"},
      {"void f() { mixed h = int (int a) { return a; }; }", "Reserved type name unexpected."},
      {"void f() { efun::nosuch(); }", "Unknown efun: nosuch"},
  });
}

TEST_F(FunctionPointerTest, NewCallsCloneObjectTypedMixed) {
  // Typed mixed, the clone may be assigned to anything.
  program_t *p = compile("void f() { string s = new(\"/thing\", 1); }");
  ASSERT_NE(p, nullptr) << errors;
  EXPECT_NE(disassembly(p).find("EFUN_V (ARGS: 2) new("), std::string::npos) << disassembly(p);
}

TEST_F(FunctionPointerTest, CapturesAndParametersFitOneByte) {
  std::string captures;
  for (int i = 0; i < 200; i++) captures += "$(" + std::to_string(i) + ") + ";
  EXPECT_EQ(eval("int f() { function g = (: " + captures + "$55 :); return g(); }"), "19900");
  compile("void f() { function g = (: " + captures + "$56 :); }");
  EXPECT_NE(errors.find("only 255 parameters allowed."), std::string::npos) << errors;
}

// The master's answer to valid_override; the arguments it was asked with.
std::vector<std::string> override_asked;
bool override_answer;
bool record_override(const char *file, const char *efun, const char *main_file) {
  override_asked.push_back(std::string(file) + " " + efun + " " + main_file);
  return override_answer;
}

TEST_F(FunctionPointerTest, EfunOverridesAskTheMaster) {
  const char *source = "int f() { function g = (: efun::sizeof :); return efun::sizeof(({ 1 })); }";
  // Without a master every override is allowed.
  EXPECT_EQ(eval(source), "1");

  struct Guard {
    valid_override_hook_t saved = hook_master_valid_override;
    ~Guard() { hook_master_valid_override = saved; }
  } guard;
  hook_master_valid_override = record_override;
  for (bool answer : {true, false}) {
    override_answer = answer;
    override_asked.clear();
    g_compile.diags_quiet = true;
    program_t *prog = nullptr;
    catch_lpc_error([&] { prog = compile_file(source, "dir/ov.c", &g_driver_vm_context); });
    g_compile.diags_quiet = false;
    if (prog) programs.push_back(prog);
    EXPECT_EQ(prog != nullptr, answer);
    ASSERT_EQ(override_asked.size(), 2u);
    EXPECT_EQ(override_asked[0], "/dir/ov sizeof /dir/ov.c");
    bool reported = false;
    for (const Diagnostic &d : g_compile.diags) {
      reported |= render_diagnostic(d, false).find("Invalid simulated efunction override") !=
                  std::string::npos;
    }
    EXPECT_EQ(reported, !answer);
  }
}

// The master's own valid_override, through the default hook: a number 0 or
// an error refuses, any other answer allows.
TEST_F(FunctionPointerTest, TheMastersValidOverrideDecides) {
  object_t *master = load(
      "string get_root_uid() { return \"ROOT\"; }\n"
      "string get_bb_uid() { return \"BB\"; }\n"
      "string author_file(string f) { return \"a\"; }\n"
      "string domain_file(string f) { return \"d\"; }\n"
      "mixed valid_override(string file, string name, string main) {\n"
      "  if (name == \"strlen\") error(\"no\\n\");\n"
      "  return name == \"sizeof\" ? 0 : file + \" \" + main;\n"
      "}\n",
      "master.c");
  ASSERT_NE(master, nullptr);
  struct Guard {
    char *saved_name = config_str[CFG_MASTER_FILE];
    ~Guard() {
      clear_master();
      config_str[CFG_MASTER_FILE] = saved_name;
    }
  } guard;
  config_str[CFG_MASTER_FILE] = const_cast<char *>("master");
  ASSERT_EQ(catch_lpc_error([&] { set_master(master); }), "");
  const struct {
    const char *efun;
    bool allowed;
  } cases[] = {{"sizeof", false}, {"strlen", false}, {"upper_case", true}};
  for (const auto &c : cases) {
    std::string source = std::string("mixed f() { return efun::") + c.efun + "(\"a\"); }";
    g_compile.diags_quiet = true;
    program_t *prog = nullptr;
    std::string error =
        catch_lpc_error([&] { prog = compile_file(source, "w/ov.c", &g_driver_vm_context); });
    g_compile.diags_quiet = false;
    EXPECT_EQ(error, "") << c.efun;
    if (prog) programs.push_back(prog);
    EXPECT_EQ(prog != nullptr, c.allowed) << c.efun;
  }
}

TEST_F(FunctionPointerTest, DisassemblyShowsEachConstructorKind) {
  program_t *p = compile(std::string(kPrelude) +
                         "mixed f() { int x; return ({ (: add, 1 :), (: sizeof :), (: $(x) + $1 :),"
                         " function(int a) { return a; } }); }");
  ASSERT_NE(p, nullptr) << errors;
  std::string code = disassembly(p);
  for (const char *text : {"<local_fun> add", "<efun> sizeof", "<functional, 1 args>",
                           "<anonymous function, 1 args, 0 locals"}) {
    EXPECT_NE(code.find(text), std::string::npos) << text << "\n" << code;
  }
}

}  // namespace
