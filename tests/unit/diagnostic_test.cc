// Rendering of compiler diagnostics, and capture limits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "compiler/internal/diagnostic.h"
#include "compiler/internal/includes.h"
#include "front_end_support.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/source_stream.h"
#include "test_support.h"
#include "vm/internal/eval_limit.h"

namespace {

Diagnostic make(const std::string &file, int line, int column, const std::string &snippet,
                const std::string &message) {
  Diagnostic d;
  d.file = file;
  d.line = line;
  d.column = column;
  d.snippet = snippet;
  d.message = message;
  return d;
}

TEST(DiagnosticTest, RenderingTable) {
  struct Case {
    const char *what;
    Diagnostic d;
    const char *text;
  };
  Diagnostic ranged = make("a.c", 3, 5, "ab cdef", "m");
  ranged.ranges = {{3, 2, 20}, {4, 1, 1}};
  Diagnostic fixit = make("a.c", 1, 2, "x\\qy", "w");
  fixit.is_warning = true;
  fixit.fixits = {{2, 4, "q"}, {9, 9, "never"}};
  Diagnostic included = make("inc.h", 2, 0, "", "bad");
  included.included_from = {{"mid.h", 4}, {"main.c", 7}};
  Diagnostic noted = make("/abs.c", 1, 0, "", "n");
  noted.notes = {"while loading '/x'"};
  Diagnostic elided = make("a.c", 1, 0, "", "deep");
  elided.expansions = {{"(1 deeper macro expansions elided)", "", -1, 3, 4},
                       {"BUILTIN", "", 0, 3, 1}};
  const Case cases[] = {
      {"empty file, no column", make("", 4, 0, "", "oops"), "/:4: error: oops"},
      {"caret", make("f.c", 2, 3, "int x 5", "e"), "/f.c:2:3: error: e\n    2 | int x 5\n      |   ^"},
      {"caret one past the end", make("f.c", 1, 4, "abc", "e"), "/f.c:1:4: error: e\n    1 | abc\n      |    ^"},
      {"caret two past the end is dropped", make("f.c", 1, 5, "abc", "e"), "/f.c:1:5: error: e\n    1 | abc"},
      {"tabs count one column", make("f.c", 1, 3, "\t\tx", "e"), "/f.c:1:3: error: e\n    1 |   x\n      |   ^"},
      {"six-digit line", make("f.c", 123456, 1, "x", "e"), "/f.c:123456:1: error: e\n123456 | x\n      | ^"},
      {"ranges cut at the line end", ranged, "/a.c:3:5: error: m\n    3 | ab cdef\n      |  ~~~^~~~"},
      {"fix-its", fixit, "/a.c:1:2: warning: w\n    1 | x\\qy\n      |  ^\n      |  q"},
      {"include chain, outermost first", included,
       "In file included from /main.c:7:\nIn file included from /mid.h:4:\n/inc.h:2: error: bad"},
      {"notes", noted, "/abs.c:1: error: n\n  note: while loading '/x'"},
      {"elision and builtin macros", elided,
       "/a.c:1: error: deep\nnote: (1 deeper macro expansions elided)\nnote: expanded from builtin macro 'BUILTIN'"},
  };
  for (const Case &c : cases) EXPECT_EQ(render_diagnostic(c.d, false), c.text) << c.what;
}

TEST(DiagnosticTest, TheLogsTextReplacesOnlyControlBytes) {
  Diagnostic d = make("a\nforged.c", 1, 6, "x\x1b[2\x7f\\ y", "bad '\x1b\r\nforged' \\q\t");
  d.included_from = {{"inc\n.h", 2}};
  d.notes = {"while loading '/b\nforged'"};
  d.fixits = {{6, 6, "\x07"}};
  EXPECT_EQ(logged_diagnostic(d),
            "In file included from /inc\\n.h:2:\n"
            "/a\\nforged.c:1:6: error: bad '\\x1B\\r\\nforged' \\q\t\n"
            "    1 | x?[2?\\ y\n"
            "      |      ^\n"
            "      |      ?\n"
            "  note: while loading '/b\\nforged'");
  // Users and the master's log_error still get the text as it is.
  EXPECT_NE(render_diagnostic(d, false).find("bad '\x1b\r\nforged'"), std::string::npos);
}

TEST(DiagnosticTest, ColourHeader) {
  EXPECT_EQ(render_diagnostic(make("f.c", 1, 0, "", "m"), true),
            "/f.c:1: \x1b[1;31merror: \x1b[0m\x1b[1mm\x1b[0m");
}

TEST(DiagnosticTest, MacroNoteQuotesTheDefinitionLine) {
  const char *path = "diagnostic_test_macro.h";
  FILE *f = fopen(path, "w");
  ASSERT_NE(f, nullptr);
  fputs("// first\n#define\tSQUARE(x) ((x)*(x))\r\n", f);
  fclose(f);
  Diagnostic d = make("a.c", 1, 0, "", "m");
  d.expansions = {{"SQUARE", std::string("/") + path, 2, 1, 5}};
  EXPECT_EQ(render_diagnostic(d, false),
            "/a.c:1: error: m\n/diagnostic_test_macro.h:2:9: note: expanded from macro 'SQUARE'\n"
            "    2 | #define SQUARE(x) ((x)*(x))\n      |         ^");
  remove(path);
}

TEST(DiagnosticTest, WarningsNeedTheWarningsPragmaAndDropPendingNotes) {
  front_end_setup();
  // yywarn outside a compile runs under the pragma bits in force.
  int saved = pragmas;
  pragmas = 0;
  g_compile.pending_notes = {"stale"};
  g_compile.pending_fixits = {{1, 2, "x"}};
  size_t before = g_compile.diags.size();
  yywarn("not shown");
  EXPECT_EQ(g_compile.diags.size(), before);
  EXPECT_TRUE(g_compile.pending_notes.empty());
  EXPECT_TRUE(g_compile.pending_fixits.empty());
  pragmas = saved;
}

TEST(DiagnosticTest, FatalScannerErrorUnwindsACompileWithAContext) {
  front_end_setup();
  // A token longer than the scanner's limit ends the compile through an LPC
  // error, and the compile frame is left clean for the next one.
  std::string source = "int " + std::string(70000, 'a') + ";";
  g_compile.diags_quiet = true;
  std::string err = catch_lpc_error(
      [&] { compile_front_end(source, "big.c", &g_driver_vm_context, nullptr); });
  g_compile.diags_quiet = false;
  EXPECT_EQ(err, "Fatal lexer error: token too large, exceeds YYLMAX\n");
  EXPECT_EQ(compile_to_ast("int x = 1;").num_errors, 0);
}

// Faulty sources compiled from tests/diag, their diagnostics rendered plain
// and in colour.  Macro notes quote definition lines read back from the
// files, so the working directory is the fixture directory.
class CompiledDiagnosticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    front_end_setup();
    cwd_.emplace(tests_fixture_dir("diag"));
    ASSERT_TRUE(cwd_->ok);
  }
  void TearDown() override {
    g_compile.next_load_reason.clear();
    cwd_.reset();
  }
  std::optional<scoped_chdir_t> cwd_;
};

std::string read_file(const char *name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(CompiledDiagnosticTest, FaultySourcesRenderExactly) {
  struct Case {
    const char *what;
    std::string source;  // "" reads the file `name`
    const char *name;
    const char *load_reason;
    const char *plain;
    const char *colour;  // null: not checked in colour
  };
  const Case cases[] = {
      {"nested macros quote their definitions", "", "macros.c", "",
       "/macros.c:4:18: error: Undefined variable 'nosuch'\n"
       "    4 | int f() { return BAD; }\n"
       "      |                  ^\n"
       "/macros.c:2:9: note: expanded from macro 'TWICE'\n"
       "    2 | #define TWICE(x) ((x) * 2)\n"
       "      |         ^\n"
       "/macros.c:3:9: note: expanded from macro 'BAD'\n"
       "    3 | #define BAD TWICE(nosuch)\n"
       "      |         ^\n",
       "/macros.c:4:18: \x1b[1;31merror: \x1b[0m\x1b[1mUndefined variable 'nosuch'\x1b[0m\n"
       "    4 | int f() { return BAD; }\n"
       "      | \x1b[1;32m                 ^\x1b[0m\n"
       "/macros.c:2:9: \x1b[1;30mnote: \x1b[0mexpanded from macro 'TWICE'\n"
       "    2 | #define TWICE(x) ((x) * 2)\n"
       "      | \x1b[1;32m        ^\x1b[0m\n"
       "/macros.c:3:9: \x1b[1;30mnote: \x1b[0mexpanded from macro 'BAD'\n"
       "    3 | #define BAD TWICE(nosuch)\n"
       "      | \x1b[1;32m        ^\x1b[0m\n"},
      {"include chain, outermost first", "", "outer.c", "",
       "In file included from /outer.c:3:\n"
       "In file included from /inc/middle.h:2:\n"
       "/inc/inner.h:1:9: error: syntax error, unexpected ';'\n"
       "    1 | int b = ;\n"
       "      |         ^\n",
       nullptr},
      {"fix-it of an unknown escape", "string s = \"a\\qb\";\n", "fix.c", "",
       "/fix.c:1:14: warning: Unknown escape sequence '\\q'.\n"
       "    1 | string s = \"a\\qb\";\n"
       "      |              ^\n"
       "      |              q\n",
       "/fix.c:1:14: \x1b[1;35mwarning: \x1b[0m\x1b[1mUnknown escape sequence '\\q'.\x1b[0m\n"
       "    1 | string s = \"a\\qb\";\n"
       "      | \x1b[1;32m             ^\x1b[0m\n"
       "      |              \x1b[1;32mq\x1b[0m\n"},
      {"the source line stays whole after a macro call with arguments",
       "#define ID(x) x\nint f() { return ID(1) + nosuch; }\n", "id.c", "",
       // The error stands at a token after the expansion, which no macro
       // made: it points there as on a line without macros.
       "/id.c:2:32: error: Undefined variable 'nosuch'\n"
       "    2 | int f() { return ID(1) + nosuch; }\n"
       "      |                                ^\n",
       nullptr},
      {"after several macro uses on a line only the token's own macro is shown",
       "#define ONE 1\n#define TWO 2\n#define BAD nosuch\n"
       "int f() { return ONE + TWO + nosuch; }\nint g() { return ONE + TWO + BAD; }\n",
       "uses.c", "",
       // The token after a macro's last ends its expansion: an error raised
       // there shows the macro, whose file is not on disk, so the note has
       // no definition text.
       "/uses.c:4:36: error: Undefined variable 'nosuch'\n"
       "    4 | int f() { return ONE + TWO + nosuch; }\n"
       "      |                                    ^\n"
       "/uses.c:5:30: error: Undefined variable 'nosuch'\n"
       "    5 | int g() { return ONE + TWO + BAD; }\n"
       "      |                              ^\n"
       "/uses.c:3: note: expanded from macro 'BAD'\n",
       nullptr},
      // The token after an expansion's last ends it and, with it, those
      // nested in it: the whole chain is shown, innermost first, whether its
      // last token came from the outer macro or from an inner one.
      {"an expansion ended by the next token shows with those nested in it",
       "#define INNER \"/std/\"\n#define OUTER INNER \"object\"\nstring h() { return OUTER }\n", "nest.c",
       "",
       "/nest.c:3:21: error: syntax error, unexpected '}'\n"
       "    3 | string h() { return OUTER }\n"
       "      |                     ^\n"
       "/nest.c:1: note: expanded from macro 'INNER'\n"
       "/nest.c:2: note: expanded from macro 'OUTER'\n",
       nullptr},
      {"three levels ended by the next token",
       "#define A \"a\"\n#define B A \"b\"\n#define C B \"c\"\nstring h() { return C }\n", "three.c", "",
       "/three.c:4:21: error: syntax error, unexpected '}'\n"
       "    4 | string h() { return C }\n"
       "      |                     ^\n"
       "/three.c:1: note: expanded from macro 'A'\n"
       "/three.c:2: note: expanded from macro 'B'\n"
       "/three.c:3: note: expanded from macro 'C'\n",
       nullptr},
      {"a token from an expansion nested in another",
       "#define INNER \"/std/\"\n#define OUTER INNER \"object\"\nstring h() { return 1 OUTER; }\n", "in.c",
       "",
       "/in.c:3:23: error: syntax error, unexpected L_STRING\n"
       "    3 | string h() { return 1 OUTER; }\n"
       "      |                       ^\n"
       "/in.c:1: note: expanded from macro 'INNER'\n"
       "/in.c:2: note: expanded from macro 'OUTER'\n",
       nullptr},
      // A line end between, the end of the file's last line too, drops the
      // finished chain: the error's token is not on the line of the uses.
      {"a nested expansion ended by the line's end",
       "#define INNER \"/std/\"\n#define OUTER INNER \"object\"\nstring h() { return OUTER\n}\n", "eol.c",
       "",
       "/eol.c:4:1: error: syntax error, unexpected '}'\n"
       "    4 | }\n"
       "      | ^\n",
       nullptr},
      {"a nested expansion ended by the end of the file",
       "#define INNER \"/std/\"\n#define OUTER INNER \"object\"\nstring h() { return OUTER", "eof.c", "",
       "/eof.c:4:1: error: syntax error, unexpected end of file\n", nullptr},
      // The tokens of an #if expression follow the same rule.
      {"an #if expression shows only its token's own macro",
       "#define ONE 1\n#if ONE + 2.5\n#endif\n#if ONE 2.5\n#endif\n", "if.c", "",
       "/if.c:2: error: floating point constants are not allowed in #if\n"
       "/if.c:4: error: floating point constants are not allowed in #if\n"
       "/if.c:1: note: expanded from macro 'ONE'\n"
       "/if.c:4: error: Condition too complex\n",
       nullptr},
      // An #if or #elif line ends with its expansions: the token after it
      // follows a line end and shows none of them.
      {"the token after an #if line",
       "#define ONE 1\n#define IFC ONE + ONE\nint f() { return 1\n#if IFC\n}\n#endif\n", "after_if.c", "",
       "/after_if.c:5:1: error: syntax error, unexpected '}'\n"
       "    5 | }\n"
       "      | ^\n",
       nullptr},
      {"the token after an #elif line",
       "#define ONE 1\n#define IFC ONE + ONE\nint f() { return 1\n#if 0\n#elif IFC\n}\n#endif\n", "after_elif.c",
       "",
       "/after_elif.c:6:1: error: syntax error, unexpected '}'\n"
       "    6 | }\n"
       "      | ^\n",
       nullptr},
      {"the token after an #if line of one macro",
       "#define ONE 1\nint f() { return 1\n#if ONE\n}\n#endif\n", "after_one.c", "",
       "/after_one.c:4:1: error: syntax error, unexpected '}'\n"
       "    4 | }\n"
       "      | ^\n",
       nullptr},
      {"directive errors carry no column and no source", "int x;\n#include nothing\n", "dir.c", "",
       "/dir.c:2: error: Bad #include directive\n", nullptr},
      {"the load reason is the last note", "int x = ;\n", "why.c", "while loading '/why.c'",
       "/why.c:1:9: error: syntax error, unexpected ';'\n"
       "    1 | int x = ;\n"
       "      |         ^\n"
       "  note: while loading '/why.c'\n",
       nullptr},
  };
  for (const Case &c : cases) {
    std::string source = c.source.empty() ? read_file(c.name) : c.source;
    g_compile.next_load_reason = c.load_reason;
    front_end_result_t r = compile_to_ast(source, c.name);
    std::string plain, colour;
    for (const Diagnostic &d : r.diags) {
      plain += render_diagnostic(d, false) + "\n";
      colour += render_diagnostic(d, true) + "\n";
    }
    EXPECT_EQ(plain, c.plain) << c.what;
    if (c.colour) {
      EXPECT_EQ(colour, c.colour) << c.what;
    }
  }
}

// An error under n nested macros: more than 32 frames keep the 16 innermost,
// one elision entry and the 16 outermost.
// What the reporting code queued goes into the next diagnostic: notes and
// fix-its are taken, ranges copied, the caret moves the column only on the
// diagnostic's own line.
TEST_F(CompiledDiagnosticTest, CaptureTakesWhatWasQueued) {
  const struct {
    int caret_line;
    int column;
  } cases[] = {{3, 5}, {4, 0}};
  for (const auto &c : cases) {
    lpc_lex_line_fallback = 3;  // no scanner: the line the scanner left
    g_compile.pending_notes = {"a note"};
    g_compile.pending_fixits = {{2, 3, "x"}};
    g_compile.pending_ranges = {{3, 1, 4}};
    g_compile.pending_caret_line = c.caret_line;
    g_compile.pending_caret_col = 5;
    g_compile.current_load_reason = "while loading '/a.c'";
    Diagnostic d = capture_diagnostic(false, "m");
    EXPECT_EQ(d.line, 3);
    EXPECT_EQ(d.column, c.column) << c.caret_line;
    EXPECT_EQ(d.notes, (std::vector<std::string>{"a note", "while loading '/a.c'"}));
    ASSERT_EQ(d.fixits.size(), 1u);
    EXPECT_EQ(d.fixits[0].replacement, "x");
    ASSERT_EQ(d.ranges.size(), 1u);
    EXPECT_TRUE(g_compile.pending_notes.empty());
    EXPECT_TRUE(g_compile.pending_fixits.empty());
    EXPECT_EQ(g_compile.pending_ranges.size(), 1u) << "ranges stay for their grammar action";
  }
  g_compile.pending_ranges.clear();
  g_compile.pending_caret_line = g_compile.pending_caret_col = 0;
  g_compile.current_load_reason.clear();
  g_compile.diags.clear();
}

TEST_F(CompiledDiagnosticTest, LongExpansionChainsAreElided) {
  for (int n : {32, 33}) {
    std::string source;
    for (int i = 0; i < n - 1; i++) {
      source += "#define M" + std::to_string(i) + " M" + std::to_string(i + 1) + "\n";
    }
    source += "#define M" + std::to_string(n - 1) + " nosuch\nint f() { return M0; }\n";
    front_end_result_t r = compile_to_ast(source, "deep.c");
    ASSERT_EQ(r.diags.size(), 1u) << n;
    const std::vector<Diagnostic::Expansion> &chain = r.diags[0].expansions;
    ASSERT_EQ(chain.size(), n == 32 ? 32u : 33u) << n;
    EXPECT_EQ(chain.front().macro_name, "M" + std::to_string(n - 1));
    EXPECT_EQ(chain.back().macro_name, "M0");
    EXPECT_EQ(r.diags[0].column, 18) << "where the outermost macro was used";
    if (n == 33) {
      EXPECT_EQ(chain[15].macro_name, "M17");
      EXPECT_EQ(chain[16].macro_name, "(1 deeper macro expansions elided)");
      EXPECT_EQ(chain[16].def_file, "");
      EXPECT_EQ(chain[16].def_line, -1);
      EXPECT_EQ(chain[17].macro_name, "M15");
    }
  }
}

// Reported errors go to the debug log; the seventh and later are dropped.
TEST_F(CompiledDiagnosticTest, AtMostSixErrorsReachTheLog) {
  std::string source;
  for (int i = 1; i <= 7; i++) source += "void f" + std::to_string(i) + "() { break; }\n";
  testing::internal::CaptureStdout();
  int errors = compile_front_end(source, "seven.c", nullptr, nullptr);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(errors, 6);
  std::string want;
  for (int i = 1; i <= 6; i++) {
    std::string n = std::to_string(i);
    want += "/seven.c:" + n + ":18: error: break statement outside loop\n    " + n + " | void f" + n +
            "() { break; }\n      |                  ^\n";
  }
  EXPECT_EQ(log, want);
}

// A compile keeps its first warnings and counts the rest: a source that
// repeats one warning a thousand times keeps a hundred and one line saying
// how many more there were, placed where the first of them was given; the
// next compile keeps its own again.
TEST_F(CompiledDiagnosticTest, ACompileKeepsABoundedNumberOfWarnings) {
  std::string source = "/*\n";
  for (int i = 0; i < 1000; i++) source += "/* again\n";
  source += "*/\nvoid f() {}\n";
  testing::internal::CaptureStdout();
  EXPECT_EQ(compile_front_end(source, "many.c", nullptr, nullptr), 0);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(g_compile.diags.size(), 101u);
  EXPECT_EQ(g_compile.diags[99].line, 101);
  const std::string summary = "/many.c:102: warning: 900 more warnings not shown.";
  EXPECT_EQ(render_diagnostic(g_compile.diags[100], false), summary);
  EXPECT_EQ(log.substr(log.rfind('\n', log.size() - 2) + 1), summary + "\n");

  compile_front_end("/* /* */ void g() {}\n", "one.c", nullptr, nullptr);
  ASSERT_EQ(g_compile.diags.size(), 1u);
  EXPECT_EQ(g_compile.diags[0].message, "/* found in comment.");
}

// The debug log shows a diagnostic as written: backslashes, tabs and long
// lines as users see them, the caret under the same character.  A control
// byte in the source shows as one '?', so the caret stays where it was.
TEST_F(CompiledDiagnosticTest, TheLogShowsTheSourceAsWritten) {
  const std::string long_line = "string a = \"" + std::string(262, 'x') + "\" + ; ";
  ASSERT_EQ(long_line.find(';'), 278u);
  // A file of megabytes on one line: the log keeps 8 KiB around the caret.
  std::string huge_line = "int a = ";
  for (int i = 0; i < 5000; i++) huge_line += "1 + ";
  huge_line += "; // " + std::string(5000, 'y');
  ASSERT_EQ(huge_line.find(';'), 20008u);
  const std::string kept = huge_line.substr(15912, 8192);
  ASSERT_EQ(kept[4096], ';');
  // Bytes that continue a UTF-8 character, past any character's: the window
  // loses at most three of them at its end, never the whole run.
  const std::string odd_line = "int a = ; // " + std::string(10000, '\x80');
  const struct {
    const char *what;
    std::string source;
    std::string log;  // header, source and marker lines, exactly
    bool as_rendered;  // the log is the plain rendering byte for byte
  } cases[] = {
      {"escapes and a tab before the error", "void f() {\n\twrite(\"a\\n\" + \"b\\t\" + y);\n}\n",
       "/t.c:2:25: error: Undefined variable 'y'\n"
       "    2 |  write(\"a\\n\" + \"b\\t\" + y);\n"
       "      |                         ^\n",
       true},
      {"a backslash in the message", "string s = \"a\\qb\";\n",
       "/t.c:1:14: warning: Unknown escape sequence '\\q'.\n"
       "    1 | string s = \"a\\qb\";\n"
       "      |              ^\n"
       "      |              q\n",
       true},
      {"a line of 280 columns", long_line + "\n",
       "/t.c:1:279: error: syntax error, unexpected ';'\n"
       "    1 | " + long_line + "\n"
       "      | " + std::string(278, ' ') + "^\n",
       true},
      {"a line of 25013 columns", huge_line + "\n",
       "/t.c:1:20009: error: syntax error, unexpected ';'\n"
       "    1 | ..." + kept + "...\n"
       "      | " + std::string(4099, ' ') + "^\n",
       false},
      {"a long run of continuation bytes", odd_line + "\n",
       "/t.c:1:9: error: syntax error, unexpected ';'\n"
       "    1 | " + odd_line.substr(0, 8189) + "...\n"
       "      |         ^\n",
       true},
      {"a hex escape on the line", "string s = \"\\x01\\x02\"; int c = '\\9';\n",
       "/t.c:1:33: error: Illegal character constant\n"
       "    1 | string s = \"\\x01\\x02\"; int c = '\\9';\n"
       "      |                                 ^\n",
       true},
      {"raw ESC and BEL in a literal", "string s = \"\x1b[2J\a\"; int x = ;\n",
       "/t.c:1:29: error: syntax error, unexpected ';'\n"
       "    1 | string s = \"?[2J?\"; int x = ;\n"
       "      |                             ^\n",
       false},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    compile_front_end(c.source, "t.c", nullptr, nullptr);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, c.log) << c.what;
    std::string rendered;
    for (const Diagnostic &d : g_compile.diags) rendered += render_diagnostic(d, false) + "\n";
    if (c.as_rendered) {
      EXPECT_EQ(log, rendered) << c.what;
    }
  }
}

// The include is opened as the deadline passes, as if the timer had fired
// just then: what the compile reads of it after that is what its scanner
// reads before it looks at the limit.
std::optional<std::string> open_past_the_deadline(const std::string &candidate) {
  outoftime = 1;
  return candidate;
}

// A source of NUL bytes, or one very long run of text that makes no token,
// stops at the evaluation limit within what the scanner reads next, not after
// the whole run: a NUL makes an error of each and no token, and a blank line
// no token either.  A comment line, a line of block-comment text or a skipped
// line was one match when read whole, and one longer than the scanner takes
// stops the compile as soon as it is that long.  How far the scanner got is
// told by what it read of the file, not by the clock: the runs reached with
// the deadline passed stop within a window or two of their 32 MiB, and the
// first token past the NULs, too long for the scanner, is never reached.
// The limit of the others only guards against a hang, with room that a
// loaded machine keeps.
TEST_F(CompiledDiagnosticTest, LongSourcesWithoutTokensStopPromptly) {
  const std::string limit_error = "Too long evaluation. Execution aborted.\n";
  const std::string too_large = "Fatal lexer error: token too large, exceeds YYLMAX\n";
  struct Case {
    const char *what;
    std::string before;
    size_t length;
    char fill;
    std::string after;
    bool past_deadline;  // the include is opened with the deadline passed
    const std::string &error;
    uint64_t most_read = 1u << 20;
  };
  const size_t big = 32u << 20;
  const Case cases[] = {
      {"NUL bytes", "", big, '\0', std::string(70000, 'a') + ";\n", true, limit_error},
      {"a line of blanks", "", big, ' ', "\nint y;\n", true, limit_error},
      {"a // comment line", "int x;\n// ", big, 'c', "\n", false, too_large},
      {"a line of a block comment", "int x;\n/* ", big, 'c', " */\n", false, too_large},
      {"a line #if 0 skips", "#if 0\n", big, 'c', "\n#endif\n", false, too_large},
      // The directive's blanks are all looked through to reach it.
      {"a directive after too many blanks", "int x;\n", 1u << 20, '\t', "#define Y\n", false, too_large, 2u << 20},
  };
  scratch_dir_t dir;
  scoped_chdir_t cwd(dir.path());
  ASSERT_TRUE(cwd.ok);
  const include_path_check_t saved_check = hook_include_path_check;
  for (const Case &c : cases) {
    std::ofstream("long.c", std::ios::binary) << c.before + std::string(c.length, c.fill) + c.after;
    g_compile.diags_quiet = true;
    set_eval(60000000);
    if (c.past_deadline) hook_include_path_check = open_past_the_deadline;
    const uint64_t read_before = source_bytes_read;
    std::string err = catch_lpc_error(
        [&] { compile_front_end("#include \"long.c\"\n", "main.c", &g_driver_vm_context, nullptr); });
    const uint64_t read = source_bytes_read - read_before;
    hook_include_path_check = saved_check;
    set_eval(0);
    max_eval_error = 0;
    g_compile.diags_quiet = false;
    EXPECT_EQ(err, c.error) << c.what;
    EXPECT_GT(read, 0u) << c.what;
    EXPECT_LT(read, c.most_read) << c.what;
  }
}

// A token longer than the scanner takes ends the compile as soon as its
// pieces pass the bound, and its diagnostic quotes the window of the line
// around the caret in every rendering, the text for the master's log_error
// too.  How far the scanner got is told by what it read of a source file,
// not by the clock: the file is read in pieces, and the compile reads a
// small part of a token 64 times the bound, save the blanks after a "(",
// which are looked through to the colon that makes them too long (and read
// again to reach it).  The limit only guards against a hang, with room that
// a loaded machine keeps.
TEST_F(CompiledDiagnosticTest, HugeTokensStopAtTheBoundAndQuoteAWindow) {
  const std::string too_large = "Fatal lexer error: token too large, exceeds YYLMAX\n";
  const size_t big = 4u << 20;
  std::string sum = "int x = ";
  for (int i = 0; i < 5000; i++) sum += "1 + ";
  ASSERT_EQ(sum.size(), 20008u);
  const struct {
    const char *what;
    std::string source;
    uint64_t most_read = 1u << 20;
  } cases[] = {
      {"a name after 20008 columns", sum + std::string(big, 'n') + ";\n"},
      {"a string", "string s = \"" + std::string(big, 's') + "\";\n"},
      {"a #define body", "#define X " + std::string(big, '1') + "\n"},
      {"a number", "int x = " + std::string(big, '7') + ";\n"},
      {"a // comment", "// " + std::string(big, 'c') + "\n"},
      {"a parameter", "mixed f = (: $" + std::string(big, '1') + " :);\n"},
      {"an escape", "string s = \"\\x" + std::string(big, '0') + "\";\n"},
      {"a text block terminator", "string s = @" + std::string(big, 'T') + "\n"},
      {"blanks between \"(\" and \":\"", "mixed f = (" + std::string(big, ' ') + ": 1 :);\n", 3 * big},
  };
  scratch_dir_t dir;
  scoped_chdir_t cwd(dir.path());
  ASSERT_TRUE(cwd.ok);
  std::string rendered;  // the name's diagnostic, as log_error takes it
  for (const auto &c : cases) {
    std::ofstream("long.c", std::ios::binary) << c.source;
    testing::internal::CaptureStdout();
    set_eval(60000000);
    const uint64_t read_before = source_bytes_read;
    std::string err = catch_lpc_error(
        [&] { compile_front_end("#include \"long.c\"\n", "main.c", &g_driver_vm_context, nullptr); });
    const uint64_t read = source_bytes_read - read_before;
    // The next instruction of the code that asked for the compile runs.
    std::string after = catch_lpc_error([] { check_eval_limit(); });
    set_eval(0);
    max_eval_error = 0;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, too_large) << c.what;
    EXPECT_EQ(after, "") << c.what;
    EXPECT_LT(read, c.most_read) << c.what;
    ASSERT_FALSE(g_compile.diags.empty()) << c.what;
    EXPECT_LE(g_compile.diags.back().snippet.size(), kSnippetWindow) << c.what;
    if (&c == &cases[0]) rendered = render_diagnostic(g_compile.diags.back(), false);
  }
  // 8 KiB of the line, the caret under the name's first byte in its middle.
  const std::string window = cases[0].source.substr(20008 - 4096, 8192);
  ASSERT_EQ(window[4096], 'n');
  EXPECT_EQ(rendered, "In file included from /main.c:1:\n"
                      "/long.c:1:20009: error: token too large, exceeds YYLMAX\n"
                      "    1 | ..." + window + "...\n"
                      "      | " + std::string(4099, ' ') + "^");
}

}  // namespace
