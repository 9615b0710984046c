// Preprocessor: directives, conditional compilation, macro expansion,
// includes and the predefined macros, driven through the scanner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "compiler/internal/grammar.autogen.h"
#include "compiler/internal/includes.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/lexer_utils.h"
#include "compiler/internal/macros.h"
#include "compiler/internal/predefines.h"
#include "compiler/internal/preprocessor.h"
#include "front_end_support.h"
#include "test_support.h"

namespace {

// Tokens as text: strings quoted, names and numbers as their text, others
// as their character.
std::string tokens_of(const std::vector<scanned_token_t> &tokens) {
  std::string out;
  for (const scanned_token_t &t : tokens) {
    if (!out.empty()) out += ' ';
    // The text is quoted but not escaped again, so quotes and backslashes inside a string appear
    // in the expected text as they are in the token.
    if (t.token == L_STRING) {
      out += "\"" + t.text + "\"";
    } else if (!t.text.empty() && t.token != L_ORDER && t.token != L_EQ_NE) {
      out += t.text;
    } else if (t.token < 256) {
      out += (char)t.token;
    } else {
      out += "#" + std::to_string(t.token);
    }
  }
  return out;
}

// scan() gives the tokens as one line of text and, when r is passed, leaves the diagnostics there.
// The name matters: __FILE__ and __DIR__ come from it, and quoted includes are resolved against
// its directory.
class PreprocessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    front_end_setup();
    init_preprocessor();
  }
  std::string scan(const std::string &source, front_end_result_t *r = nullptr,
                   const char *name = "test.c") {
    return tokens_of(scan_source(source, name, r));
  }
};

// The tokens are joined by single spaces, so spacing in the source does not show: "1+2" and "1 +
// 2" both read "1 + 2".
struct ExpandCase {
  const char *source;
  const char *tokens;
};

// Arguments split at commas outside parentheses and strings, but brackets do not protect a comma:
// F([1, 2]) has two arguments, and the surplus one is dropped. A missing argument leaves the
// parameter's name, so F(1) gives "1 y". A function-like name is left alone unless a parenthesis
// follows, even some lines later. # and ## take arguments as written: P(x,y) gives xy although x
// is 5, and a joined name that is itself a macro is then expanded, as xy is to 8.
TEST_F(PreprocessorTest, ExpansionsAndConditionals) {
  // In a condition an undefined name and a string both count as 0, and the operand of defined is
  // not expanded. The smallest integer divided by -1 gives itself, where the plain C++ division
  // would overflow. Once a branch has been taken the later ones are skipped, even an #elif after
  // the #else. In a skipped group #error and #define have no effect, but a nested #if still needs
  // its own #endif. __LINE__ in a macro body is the line of the use; for a call over several lines
  // it is that of the closing parenthesis, here 4.
  const ExpandCase cases[] = {
      {"#define A 1\nA", "1"},
      {"#define E\nE x", "x"},
      {"#define F(x,y) x+y\nF(1,2)", "1 + 2"},
      {"#define F(x) {x}\nF([1, 2])", "{ [ 1 }"},
      {"#define F(x,y) x y\nF(a, (b, c))", "a ( b , c )"},
      {"#define F(x) x\nF ;", "F ;"},
      {"#define F(x) x\nF\n\n(7)", "7"},
      {"#define F(x,y) x y\nF(1)", "1 y"},
      {"#define F(x) x\nF(\"a,b\")", "\"a,b\""},
      {"#define S(x) #x\n#define M 9\nS(a \"q\\\\\" M)", "\"a \"q\\\\\" M\""},
      {"#define P(a,b) a##b\n#define x 5\nP(x,y)", "xy"},
      {"#define P(a,b) a ## b\n#define xy 8\nP(x,y)", "8"},
      {"#define R R+1\nR", "R + 1"},
      {"#define A B\n#define B A\nA", "A"},
      {"#define G(x) x\n#define H G(G(3))\nH", "3"},
      {"#define X 3 // c\nX", "3"},
      {"#define X /* c */ 4\nX", "4"},
      {"#define X (1 + 2)\n#undef X\nX", "X"},
      {"#define F (x) x\nF", "( x ) x"},
      {"#if 1+2*3==7\nyes\n#else\nno\n#endif", "yes"},
      {"#define X\n#if defined(X) && !defined Y\nyes\n#endif", "yes"},
      {"#define V 3\n#if V > 2\nyes\n#endif", "yes"},
      {"#if UNDEFINED_NAME\nno\n#else\nyes\n#endif", "yes"},
      {"#define A B\n#if defined(A) && !defined(B)\nyes\n#endif", "yes"},
      {"#if efun_defined(this_object) && !efun_defined(no_such_efun)\nyes\n#endif", "yes"},
      {"#if 'a' == 97 && \"s\" == 0\nyes\n#endif", "yes"},
      {"#if (-9223372036854775807 - 1) / -1 == -9223372036854775807 - 1 && 7 % -1 == 0\nyes\n#endif",
       "yes"},
      {"#if -7 / 2 == -3 && -7 % 2 == -1 && 1 << 65 == 2 && 0 ? 1 : 2 == 2\nyes\n#endif", "yes"},
      {"#if 0\na\n#elif 2 > 1\nb\n#else\nc\n#endif", "b"},
      {"#if 1\na\n#else\nb\n#elif 1\nc\n#else\nd\n#endif", "a"},
      {"#if 0\n#if 1\na\n#else\nb\n#endif\n#error no\n#define Q 1\n#else\nc Q\n#endif", "c Q"},
      {"#ifdef A B\nno\n#endif\nyes", "yes"},
      {"#\n#!shebang\nx", "x"},
      {"#line 100\n__LINE__", "100"},
      {"\n\n__LINE__", "3"},
      {"#define L __LINE__\nL", "2"},
      {"#define F(x) __LINE__ x\nF(\n1\n)", "4 1"},
      {"#pragma strict_types\n#pragma no_strict_types\nz", "z"},
  };
  for (const ExpandCase &c : cases) {
    front_end_result_t r;
    EXPECT_EQ(scan(c.source, &r), c.tokens) << c.source << "\n" << rendered_diagnostics(r);
    // Checked apart from the tokens, because an error can be reported while the tokens still come
    // out as expected.
    EXPECT_EQ(r.num_errors, 0) << c.source << "\n" << rendered_diagnostics(r);
  }
}

struct ErrorCase {
  const char *source;
  const char *message;  // the first diagnostic
  int line;
};

// Both branches of ?: are evaluated, so "0 ? 1 % 0 : 1" reports the modulo although that branch is
// not chosen. #error keeps the spaces inside its text and loses those at the end. A ".." is
// refused both at the start of an include path and further in.
TEST_F(PreprocessorTest, ErrorsAreReportedExactly) {
  const ErrorCase cases[] = {
      {"#if 1/0\n#endif", "division by 0 in #if", 1},
      {"#if 0 ? 1 % 0 : 1\n#endif", "modulo by 0 in #if", 1},
      {"\n#if\n#endif", "missing expression in #if", 2},
      {"#if 0\n#elif\n#endif", "missing expression in #elif", 2},
      {"#if 1.5\n#endif", "floating point constants are not allowed in #if", 1},
      {"#if (1\n#endif", "bracket not paired in #if", 1},
      {"#if defined(A B\n#endif", "bracket not paired in #if", 1},
      {"#if 1 ? 2\n#endif", "'?' without ':' in #if", 1},
      {"#if 1 2\n#endif", "Condition too complex", 1},
      {"#endif", "unexpected #endif", 1},
      {"#else", "unexpected #else", 1},
      {"#elif 1", "unexpected #elif", 1},
      {"x\n#if 1\n", "Missing #endif", 0},
      {"#foo bar", "Unknown preprocessor directive: #foo", 1},
      {"# 12", "Unknown preprocessor directive: #12", 1},
      {"#define", "#define: missing name", 1},
      {"#define F(a b", "", 0},
      {"#define F(a,-) x", "#define: malformed macro parameter list", 1},
      {"#define A ## b", "'##' cannot appear at start of macro body", 1},
      {"#define A b ##", "'##' cannot appear at end of macro body", 1},
      {"#define __FILE__ 1", "Illegal to redefine a predefined value.", 1},
      {"#undef __LINE__", "Illegal to #undef a predefined value.", 1},
      {"\n\n#error stop  here ", "#error stop  here", 3},
      {"#define F(x) x\nF(1, (2", "End of file in macro arguments", 0},
      {"#include", "Bad #include directive", 1},
      {"#include \"x.h", "Bad #include directive", 1},
      {"#define I foo\n#include I", "Bad #include directive", 2},
      {"#include <../x.h>", "Cannot #include ../x.h", 1},
      {"#include <a/../x.h>", "Cannot #include a/../x.h", 1},
      {"#define A 1 /* open\n", "End of file in a comment (opened on a preprocessor directive)", 0},
  };
  for (const ErrorCase &c : cases) {
    front_end_result_t r;
    scan(c.source, &r);
    if (!*c.message) {
      EXPECT_EQ(r.num_errors, 0) << c.source << "\n" << rendered_diagnostics(r);
      continue;
    }
    // Has to stop the test on failure, since the lines below read diags[0].
    ASSERT_FALSE(r.diags.empty()) << c.source;
    EXPECT_EQ(r.diags[0].message, c.message) << c.source << "\n" << rendered_diagnostics(r);
    EXPECT_FALSE(r.diags[0].is_warning) << c.source;
    if (c.line) {
      EXPECT_EQ(r.diags[0].line, c.line) << c.source;
    }
    EXPECT_GT(r.num_errors, 0) << c.source;
  }
}

TEST_F(PreprocessorTest, NulInADirectiveLineRefusesTheWholeLine) {
  // The text after the NUL belongs to the directive: it is never scanned as
  // code, and the lines after it keep their numbers.
  using namespace std::string_literals;
  // The s suffix makes std::string literals that keep the bytes after the NUL; as plain C strings
  // the sources would end there. The refused #define defines nothing, so A stays A, while the
  // lines under the refused #if are still scanned. The third case shows that the NUL is reported
  // even inside a skipped group.
  struct {
    std::string source;
    const char *tokens;
    int line, warn_line;  // of the error and of the #warn after it
  } cases[] = {
      {"#define A 1\0 junk\nA\n#warn w\n"s, "A", 1, 3},
      {"#if 1\0 junk\nyes\n#endif\n#warn w\n"s, "yes", 1, 4},
      {"#if 0\n#define A 1\0 junk\n#endif\nz\n#warn w\n"s, "z", 2, 5},
      {"x\n#include \"a.h\0 junk\"\n#warn w\n"s, "x", 2, 3},
  };
  for (const auto &c : cases) {
    front_end_result_t r;
    EXPECT_EQ(scan(c.source, &r), c.tokens) << rendered_diagnostics(r);
    ASSERT_FALSE(r.diags.empty()) << c.line;
    EXPECT_EQ(r.diags[0].message, "Illegal embedded NUL byte (0x00) in preprocessor directive");
    EXPECT_EQ(r.diags[0].line, c.line);
    EXPECT_FALSE(r.diags[0].is_warning);
    // The #warn stands on the last line of each source, so its line number shows whether the
    // refused directive upset the count.
    const Diagnostic &last = r.diags.back();
    EXPECT_EQ(last.message, "#warn w") << rendered_diagnostics(r);
    EXPECT_EQ(last.line, c.warn_line) << rendered_diagnostics(r);
  }
}

// Nesting in a condition is limited: 500 parentheses pass, while 20000 negations get a message
// instead of using up the stack. The refused condition counts as false, so its group is skipped
// and only "after" is left.
TEST_F(PreprocessorTest, DeepIfExpressionsAreRefusedNotOverflowed) {
  front_end_result_t r;
  std::string ok = "#if " + std::string(500, '(') + "1" + std::string(500, ')') + "\nyes\n#endif";
  EXPECT_EQ(scan(ok, &r), "yes");
  EXPECT_EQ(r.num_errors, 0);
  std::string deep = "#if " + std::string(20000, '!') + "1\nno\n#endif\nafter";
  EXPECT_EQ(scan(deep, &r), "after");
  ASSERT_FALSE(r.diags.empty());
  EXPECT_EQ(r.diags[0].message, "Condition too complex");
}

TEST_F(PreprocessorTest, WarningsAndTheRedefinitionNote) {
  front_end_result_t r;
  scan("#define A 1\n#define A 1\n#define A 2\n#pragma\n#pragma no_\n#warn careful\n", &r);
  ASSERT_EQ(r.diags.size(), 4u) << rendered_diagnostics(r);
  EXPECT_EQ(r.diags[0].message, "Macro 'A' redefined");
  EXPECT_EQ(r.diags[0].line, 3);
  ASSERT_EQ(r.diags[0].notes.size(), 1u);
  EXPECT_EQ(r.diags[0].notes[0], "previous definition of 'A' was at /test.c:2");
  EXPECT_EQ(r.diags[1].message, "Unknown #pragma, ignored.");
  EXPECT_EQ(r.diags[2].message, "Unknown #pragma, ignored.");
  EXPECT_EQ(r.diags[3].message, "#warn careful");
  for (const Diagnostic &d : r.diags) EXPECT_TRUE(d.is_warning);
  EXPECT_EQ(r.num_errors, 0);
}

TEST_F(PreprocessorTest, LinesStayExactAroundDirectivesAndMacros) {
  // A function-like name without '(' keeps the following lines in place; a
  // directive whose block comment runs on continues after the comment.
  auto tokens = scan_source(
      "#define F(x) x\nF\n\nzz\n#define A 1 /* c\n c */ + 2\nA\nyy\n#define M(a) a\nM(1,\n2)\nww");
  ASSERT_EQ(tokens_of(tokens), "F zz 1 + 2 yy 1 ww");
  EXPECT_EQ(tokens[0].first_line, 2);
  EXPECT_EQ(tokens[1].first_line, 4);
  EXPECT_EQ(tokens[2].first_line, 7);
  EXPECT_EQ(tokens[5].first_line, 8);
  EXPECT_EQ(tokens[7].first_line, 12);
}

TEST_F(PreprocessorTest, DiagnosticsShowTheMacroExpansionChain) {
  front_end_result_t r;
  scan("#define INNER @\n#define OUTER(x) x INNER\n\nint OUTER(1);", &r);
  ASSERT_FALSE(r.diags.empty());
  const Diagnostic &d = r.diags[0];
  // The chain runs from the innermost macro outwards: the stray character is in INNER, which was
  // reached through OUTER. The diagnostic's own column is that of the outermost use in the source,
  // column 5, just after "int ".
  ASSERT_EQ(d.expansions.size(), 2u) << rendered_diagnostics(r);
  EXPECT_EQ(d.expansions[0].macro_name, "INNER");
  EXPECT_EQ(d.expansions[0].def_file, "test.c");
  EXPECT_EQ(d.expansions[0].def_line, 1);
  EXPECT_EQ(d.expansions[1].macro_name, "OUTER");
  EXPECT_EQ(d.expansions[1].def_line, 2);
  EXPECT_EQ(d.expansions[1].use_line, 4);
  EXPECT_EQ(d.expansions[1].use_col, 5);
  EXPECT_EQ(d.column, 5);
}

TEST_F(PreprocessorTest, StringEngineAndSubstitution) {
  pp_reset();
  pp_set_macro("ONE", PpMacro{false, false, {}, "1", "", 0});
  pp_set_macro("SELF", PpMacro{false, false, {}, "SELF+1", "", 0});
  // The first flag makes F function-like, with "a" as its parameter.
  pp_set_macro("F", PpMacro{true, false, {"a"}, "[a]", "", 0});
  // SELF is not expanded again inside its own expansion, so it gives SELF+1 once. Quoted text, a
  // name glued to a number as in 0xONE, and F without a parenthesis stay as they are. The last
  // call is never closed: its body comes out with the parameter unfilled, as [a].
  EXPECT_EQ(lpc_lex_expand_string("ONE SELF F(F(ONE)) F 'ONE' \"ONE\" 0xONE F(1"),
            "1 SELF+1 [[1]] F 'ONE' \"ONE\" 0xONE [a]");
  // Quotes and backslashes get a backslash, while the newline stays a raw newline.
  EXPECT_EQ(stringize("a\"b\\c\nd"), "\"a\\\"b\\\\c\nd\"");
  // ## removes the spaces around it and joins p and q, while #x quotes the argument.
  EXPECT_EQ(substitute("x ## y #x", {"x", "y"}, {"p", "q"}, nullptr), "pq \"p\"");
  pp_reset();
}

TEST_F(PreprocessorTest, BuiltinsAndPredefinedMacros) {
  EXPECT_EQ(scan("__FILE__ __DIR__", nullptr, "obj/sword.c"), "\"/obj/sword.c\" \"/obj/\"");
  // The number given applies to the line after the directive, so __LINE__ is 7 there. The file
  // name gets a leading slash, keeps its backslash, and the text after it is ignored.
  EXPECT_EQ(scan("#line 7 \"a\\b.c\" junk\n__FILE__ __LINE__"), "\"/a\\b.c\" 7");
  std::string out;
  // A name that only begins like a built-in one is not taken for it.
  EXPECT_FALSE(lpc_lex_builtin_macro("__LINEX__", out));

  // Both settings must be in place before add_predefines(), which turns them into macros: the 1
  // defines __TRACE__, and the 0 leaves __NO_RESETS__ undefined.
  CONFIG_INT(CFG_TRACE) = 1;
  CONFIG_INT(CFG_NO_RESETS) = 0;
  add_predefines();
  EXPECT_EQ(scan("MAX_INT MIN_FLOAT SIZEOFINT __ARCH__ __SAVE_EXTENSION__"),
            "9223372036854775807 0 8 \"Linux\" \".o\"");
  const PpMacro *max_float = pp_find_macro("MAX_FLOAT");
  ASSERT_NE(max_float, nullptr);
  // The largest double written out in full: 309 digits, the point and six decimals make 316
  // characters.
  EXPECT_EQ(max_float->body.size(), 316u);
  EXPECT_EQ(pp_find_macro("MIN_FLOAT")->body, "0.000000");
  front_end_result_t r;
  // As __NO_RESETS__ was not predefined, the source is free to define it, here as 5. The scan
  // after this one shows that predefined names refuse the same.
  EXPECT_EQ(scan("#ifdef __TRACE__\nt\n#endif\n#ifdef __NO_RESETS__\nn\n#endif\n"
                 "#define __NO_RESETS__ 5\n__NO_RESETS__",
                 &r),
            "t 5");
  EXPECT_EQ(r.num_errors, 0);
  scan("#define __TRACE__ 1\n#define MUD_NAME 2\n", &r);
  ASSERT_EQ(r.diags.size(), 2u);
  EXPECT_EQ(r.diags[1].message, "Illegal to redefine a predefined value.");
}

// Runs the scanner with the working directory at the include fixtures.
class IncludeTest : public PreprocessorTest {
 protected:
  void SetUp() override {
    PreprocessorTest::SetUp();
    cwd_.emplace(tests_fixture_dir("preproc"));
    ASSERT_TRUE(cwd_->ok);
    // Leading slashes and empty entries are dropped, which leaves "first" and "second".
    set_inc_list("/first:second::");
  }
  void TearDown() override {
    // Cleared here as well as in the test, because a failing ASSERT leaves the test early and the
    // hook is global.
    hook_include_path_check = nullptr;
    cwd_.reset();
    set_inc_list("");
  }
  // Optional, so that the change of directory can begin in SetUp and end in TearDown.
  std::optional<scoped_chdir_t> cwd_;
};

TEST_F(IncludeTest, SearchOrderAndQuotedResolution) {
  EXPECT_EQ(inc_list, (std::vector<std::string>{"first", "second"}));
  front_end_result_t r;
  // "../../top.h" from sub/ would climb above the top directory, yet it gives no error and TOP
  // stays 2. both.h exists in both listed directories, and WHICH is 1 because first is searched
  // before second.
  EXPECT_EQ(scan("#include \"local.h\"\n#include \"../top.h\"\n#include \"../../top.h\"\n"
                 "#include <both.h>\n#include <only2.h>\n#include \"both.h\"\n"
                 "LOCAL TOP WHICH ONLY2",
                 &r, "sub/main.c"),
            "1 2 1 3") << rendered_diagnostics(r);
  EXPECT_EQ(r.num_errors, 0) << rendered_diagnostics(r);
  EXPECT_EQ(scan("#include \"sub//top.h\"\nTOP", &r, "sub/main.c"), "2");
  // The operand of #include may be a macro that expands to the bracketed name.
  EXPECT_EQ(scan("#define H <only2.h>\n#include H\nONLY2", &r), "3");
}

TEST_F(IncludeTest, ErrorsInsideAnIncludeNameTheChain) {
  front_end_result_t r;
  EXPECT_EQ(scan("x\n#include \"bad.h\"\ny", &r, "sub/main.c"), "x inner_token y");
  ASSERT_FALSE(r.diags.empty());
  EXPECT_EQ(r.diags[0].file, "sub/bad.h");
  EXPECT_EQ(r.diags[0].line, 2);
  // The diagnostic itself names the header and the line inside it; this list holds the including
  // file with the line of its #include. Scanning goes on after the header, so y still comes out.
  ASSERT_EQ(r.diags[0].included_from.size(), 1u);
  EXPECT_EQ(r.diags[0].included_from[0], std::make_pair(std::string("sub/main.c"), 2));
}

TEST_F(IncludeTest, PathCheckRefusalsAndNestingLimit) {
  // The check is given a candidate path without its leading slash. nullopt refuses that path, and
  // a returned string is the path to open in its place.
  hook_include_path_check = [](const std::string &c) -> std::optional<std::string> {
    if (c == "top.h") return std::nullopt;
    if (c == "first/both.h") return std::string("/../../etc/passwd");
    return c;
  };
  front_end_result_t r;
  scan("#include \"/top.h\"\n#include <both.h>\nWHICH", &r);
  // Only /top.h is reported. Passing over first/both.h is silent, since both.h is then found in
  // second.
  ASSERT_EQ(r.diags.size(), 1u) << rendered_diagnostics(r);
  EXPECT_EQ(r.diags[0].message, "Cannot #include /top.h");
  // A path the check hands back that leaves the mudlib is not opened; the
  // search moves on to the next directory.
  EXPECT_EQ(scan("#include <both.h>\nWHICH"), "2");
  hook_include_path_check = nullptr;

  // self.h includes itself: 32 levels open, the 33rd is refused.
  std::string diag;
  scan("#include \"self.h\"\n", &r, "sub/main.c");
  ASSERT_FALSE(r.diags.empty());
  EXPECT_EQ(r.diags[0].message, "#include nested too deeply");
  EXPECT_EQ(r.diags[0].included_from.size(), 32u);
  // The stack is global, so each level opened before the refusal must have been closed again by
  // the end of the scan.
  EXPECT_TRUE(inc_stack.empty());
}

// The master's include_file answers: content, a replacement name, refusals.
TEST_F(IncludeTest, MasterIncludeFileAnswers) {
  // Static, so that the lambda can write to it without a capture. Each call overwrites it, and the
  // check at the end sees the last one.
  static std::vector<std::string> seen;
  hook_master_include_file = [](const std::string &main_file, const std::string &current,
                                const std::string &name) {
    seen = {main_file, current, name};
    // A name matched by none of the branches returns this answer untouched, and the ordinary
    // search goes on: local.h is still found beside sub/main.c.
    include_answer_t a;
    if (name == "content.h") {
      a.kind = include_answer_t::CONTENT;
      a.lines = {"#define VAL 3", "int y;"};
    } else if (name == "empty.h") {
      // Content without lines is a valid answer and stands for an empty header.
      a.kind = include_answer_t::CONTENT;
    } else if (name == "renamed.h") {
      a.kind = include_answer_t::NAME;
      a.name = "/top.h";
    } else if (name == "mixed.h") {
      a.kind = include_answer_t::BAD_CONTENT;
    } else if (name == "denied.h") {
      a.kind = include_answer_t::DENIED;
    }
    return a;
  };
  struct Case {
    const char *source;
    const char *first_error;  // "" for none
  } cases[] = {
      {"#include <content.h>\nint x = VAL;", ""},
      {"#include \"empty.h\"\nint x;", ""},
      {"#include <renamed.h>\nint x = TOP;", ""},
      {"#include \"local.h\"\nint x = LOCAL;", ""},
      {"#include \"mixed.h\"\n", "master::include_file: content for 'mixed.h' must be an array of strings"},
      {"#include \"denied.h\"\n", "#include of 'denied.h' denied by master::include_file"},
  };
  // The flag is shared by later compiles, so the old value is kept and put back after the loop.
  bool quiet = g_compile.diags_quiet;
  g_compile.diags_quiet = true;
  for (const Case &c : cases) {
    int errors = compile_front_end(c.source, "sub/main.c", &g_driver_vm_context, nullptr);
    if (!*c.first_error) {
      EXPECT_EQ(errors, 0) << c.source;
    } else {
      ASSERT_FALSE(g_compile.diags.empty()) << c.source;
      EXPECT_EQ(g_compile.diags[0].message, c.first_error);
    }
  }
  g_compile.diags_quiet = quiet;
  // The main and the current file are the same here because the #include stands in the main file
  // itself. Both are passed with a leading slash.
  EXPECT_EQ(seen, (std::vector<std::string>{"/sub/main.c", "/sub/main.c", "denied.h"}));
  hook_master_include_file = nullptr;
}

TEST_F(IncludeTest, GlobalIncludeFileComesFirst) {
  // The quotes are part of the setting, which is written like the operand of an #include.
  char value[] = "\"/top.h\"";
  config_str[CFG_GLOBAL_INCLUDE_FILE] = value;
  front_end_result_t r;
  // TOP is known without an #include in the source, and __LINE__ is still 1: the global include
  // does not shift the file's own line numbers.
  EXPECT_EQ(scan("TOP __LINE__", &r, "sub/main.c"), "2 1");
  // The setting points at a local array, so it has to be cleared before the test returns.
  config_str[CFG_GLOBAL_INCLUDE_FILE] = nullptr;
  EXPECT_EQ(r.num_errors, 0) << rendered_diagnostics(r);
}

}  // namespace
