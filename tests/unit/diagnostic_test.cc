// Rendering of compiler diagnostics, and capture limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "compiler/internal/diagnostic.h"
#include "front_end_support.h"
#include "compiler/internal/lexer.h"
#include "test_support.h"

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
  // A backslash that is the last byte before a NUL inside a literal.
  g_compile.diags_quiet = true;
  err = catch_lpc_error([&] {
    compile_front_end(std::string("string s = \"a\\\0\";", 16), "nul.c", &g_driver_vm_context, nullptr);
  });
  g_compile.diags_quiet = false;
  EXPECT_EQ(err, "Fatal lexer error: flex scanner jammed\n");
  EXPECT_EQ(compile_to_ast("int x = 1;").num_errors, 0);
}

}  // namespace
