/*
 * Checks how a shell snippet is turned into source text. prepare_snippet sorts the text into
 * nothing, an expression or statements, and rewrites a recognised declaration as an assignment
 * while entering its name in the Session. The body helpers then trim or close the text, and
 * snippet_source wraps it in a program that restores the session's saved values first. Results are
 * compared as strings; no snippet is compiled or run.
 */
#include "shell/snippet_source.h"

#include <gtest/gtest.h>

TEST(SnippetSourceTest, DeclarationsBecomeAssignmentsAndSessionVariables) {
  // One session serves all cases in order: the second int x depends on the first having entered x.
  Session s;
  struct {
    const char *text;
    SnippetMode mode;
    // The text as prepare_snippet leaves it, edited in place; not compared for NOTHING.
    const char *run;
  } cases[] = {
      {"\n", SnippetMode::NOTHING, ""},
      {" \t\r\n", SnippetMode::NOTHING, " \t"},
      {"1 + 2\n", SnippetMode::EXPRESSION, "1 + 2"},
      {"int x = 5;\n", SnippetMode::EXPRESSION, "x = 5;"},
      {"string *names;", SnippetMode::EXPRESSION, "names;"},
      {"int x;", SnippetMode::EXPRESSION, "x;"},  // already known: not added twice
      {"if (1) x = 7\n", SnippetMode::STATEMENTS, "if (1) x = 7"},
      {"foreach (int i in ({})) x += i;", SnippetMode::EXPRESSION, "foreach (int i in ({})) x += i;"},
      {"int y =\n 2;", SnippetMode::EXPRESSION, "int y =\n 2;"},  // a declaration never spans lines
      {"return 1;", SnippetMode::STATEMENTS, "return 1;"},
  };
  for (const auto &c : cases) {
    std::string text = c.text;
    EXPECT_EQ(prepare_snippet(&s, &text), c.mode) << c.text;
    if (c.mode != SnippetMode::NOTHING) {
      EXPECT_EQ(text, c.run) << c.text;
    }
  }
  // The loop variable i and the two-line y were not entered. Both vectors grow together, one saved
  // slot per name.
  EXPECT_EQ(s.var_names, (std::vector<std::string>{"x", "names"}));
  EXPECT_EQ(s.saved_values.size(), 2u);
}

TEST(SnippetSourceTest, ExpressionAndStatementForms) {
  EXPECT_EQ(expression_text("1 + 2;"), "1 + 2");
  EXPECT_EQ(expression_text("1 + 2; \n"), "1 + 2");
  EXPECT_EQ(expression_text("f(); g()"), "f(); g()");
  // The semicolon goes right after the last character that is not blank, ahead of the trailing
  // space and line feed.
  EXPECT_EQ(statement_text("x = 1 \n"), "x = 1; \n");
  EXPECT_EQ(statement_text("x = 1;"), "x = 1;");
  EXPECT_EQ(statement_text("{ x = 1; }"), "{ x = 1; }");
  EXPECT_EQ(statement_text("  "), "  ");
}

TEST(SnippetSourceTest, SourceRestoresSavedVariablesBeforeTheBody) {
  Session s;
  s.var_names = {"a", "b"};
  // The first saved text itself holds quotes and a backslash, so each of them is escaped once more
  // to fit inside the literal given to restore_variable.
  s.saved_values = {"\"q\\\"\"", ""};
  EXPECT_EQ(snippet_source(s, expression_body("a")),
            "mixed a;\nmixed b;\n"
            "mixed __tarnwick_value, __tarnwick_error;\n"
            "mixed *__tarnwick_snapshot() {\n  return ({save_variable(a), save_variable(b)});\n}\n"
            "mixed *__tarnwick_outcome() {\n  return ({ __tarnwick_error, __tarnwick_value });\n}\n"
            "mixed __tarnwick_eval() {\n"
            "a = restore_variable(\"\\\"q\\\\\\\"\\\"\");\n"
            "__tarnwick_error = catch(__tarnwick_value = (\na\n));\n}\n");
  // Statements go into a catch block, which leaves __tarnwick_value unassigned.
  Session empty;
  EXPECT_EQ(snippet_source(empty, statement_body("x;")),
            "mixed __tarnwick_value, __tarnwick_error;\n"
            "mixed *__tarnwick_snapshot() {\n  return ({});\n}\n"
            "mixed *__tarnwick_outcome() {\n  return ({ __tarnwick_error, __tarnwick_value });\n}\n"
            "mixed __tarnwick_eval() {\n__tarnwick_error = catch {\nx;\n};\n}\n");
  EXPECT_EQ(snippet_object_name(0), "/tarnwick#0");
}

// A line of megabytes is recognised as the short one is, and the shell
// stays up: a matcher that recursed once per byte overflowed the stack.
TEST(SnippetSourceTest, LinesOfMegabytesAreRecognised) {
  const std::string big(4u << 20, 'c');
  Session s;
  std::string text = "int y = 1; /* " + big + " */";
  // The comment after the semicolon keeps this from matching as a declaration, so the text stays
  // as typed and y is missing from var_names below.
  const std::string as_typed = text;
  EXPECT_EQ(prepare_snippet(&s, &text), SnippetMode::EXPRESSION);
  EXPECT_EQ(text, as_typed);
  text = "int z = \"" + big + "\";";
  EXPECT_EQ(prepare_snippet(&s, &text), SnippetMode::EXPRESSION);
  EXPECT_EQ(text, "z = \"" + big + "\";");
  text = "if (1) { " + big + " }";
  EXPECT_EQ(prepare_snippet(&s, &text), SnippetMode::STATEMENTS);
  EXPECT_EQ(s.var_names, (std::vector<std::string>{"z"}));
  // The forms recognised before, and those refused.
  Declaration d;
  EXPECT_TRUE(match_single_declaration("mapping*m=([]) ;  ", &d));
  EXPECT_EQ(d.name, "m");
  // Blanks before the semicolon stay in init, those after it do not.
  EXPECT_EQ(d.init, "=([]) ");
  for (const char *refused : {"int 1x;", "int x = 1\r;", "int x;;", "int x y;", "double x;"}) {
    EXPECT_FALSE(match_single_declaration(refused, &d)) << refused;
  }
  text = "{x = 1; }";
  EXPECT_EQ(prepare_snippet(&s, &text), SnippetMode::STATEMENTS);
  // A name that merely begins with the letters of do is still an expression.
  text = " do_it()";
  EXPECT_EQ(prepare_snippet(&s, &text), SnippetMode::EXPRESSION);
}
