// Shell snippets run as objects, without a master: what a snippet prints,
// what the session keeps, and the stacks left as they were after each one.
#include "shell/snippet_eval.h"

#include "lpc_host.h"

namespace {

class SnippetEvalTest : public LpcTest {
 protected:
  // Evaluates text; the output, with "!" in front when Eval failed.
  std::string eval(const std::string &text) {
    std::string out;
    bool ok = Eval(session, text, &out, false);
    return ok ? out : "!" + out;
  }
  Session session;
};

TEST_F(SnippetEvalTest, SessionOfSnippets) {
  struct Case {
    const char *snippet;
    const char *output;
  };
  const Case cases[] = {
      {"1 + 2;\n", "3\n"},
      {"string *s;\n", "0\n"},
      {"s = ({ \"a\\\"\\\\\" }), sizeof(s)\n", "1\n"},
      {"s[0] == \"a\\\"\\\\\"\n", "1\n"},  // the quote and the backslash came back
      {"int n;\n", "0\n"},
      {"n = 2, n / (n - 2)\n", "!error: Division by zero\n"},
      {"n\n", "2\n"},  // assigned before the error: kept
      {"if (n) n++\n", ""},
      {"n\n", "3\n"},
      {"\n\r\n", ""},
      {"this_object()\n", "/tarnwick#9\n"},  // the blank one took no number
  };
  for (const Case &c : cases) EXPECT_EQ(eval(c.snippet), c.output) << c.snippet;
  EXPECT_EQ(session.var_names, (std::vector<std::string>{"s", "n"}));
}

// A declaration that fails to compile still declares its name, unless the
// failure is the name itself (a reserved word, a macro), which no later
// snippet could declare.
TEST_F(SnippetEvalTest, FailedDeclarationKeepsItsNameUnlessTheNameFails) {
  struct Case {
    const char *snippet;
    bool ok;
    const char *output;  // for a failure: a text it holds
  };
  const Case cases[] = {
      {"int x = nosuchfn();\n", false, "Undefined function nosuchfn"},
      {"x\n", true, "0\n"},
      {"int if;\n", false, "mixed if;"},
      {"int __FILE__ = 2;\n", false, "mixed __FILE__;"},
      {"int y = 1 +;\n", false, "syntax error"},
      {"x = 4, y = 5, x + y\n", true, "9\n"},
  };
  for (const Case &c : cases) {
    std::string out = eval(c.snippet);
    if (c.ok)
      EXPECT_EQ(out, c.output) << c.snippet;
    else
      EXPECT_TRUE(out[0] == '!' && out.find(c.output) != std::string::npos) << c.snippet << out;
  }
  EXPECT_EQ(session.var_names, (std::vector<std::string>{"x", "y"}));
}

// A saved value that does not restore fails every snippet before its body
// runs, and no snapshot follows, so the text is left as it was.
TEST_F(SnippetEvalTest, SavedValueThatDoesNotRestore) {
  EXPECT_EQ(eval("int x = 1;\n"), "1\n");
  session.saved_values[0] = "({ 1,";
  std::string failed = eval("x = 2\n");
  EXPECT_EQ(failed.rfind("!error: ", 0), 0u) << failed;
  EXPECT_EQ(session.saved_values[0], "({ 1,");
  EXPECT_EQ(eval("x\n"), failed);
  EXPECT_EQ(eval("6 * 7\n"), failed);
}

}  // namespace
