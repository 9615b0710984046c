// Run-time warnings: the first line, the scanner's source line with its
// caret, the cut of long lines, and the hand-over to the master.
#include "compiler/internal/smart_log.h"

#include <gtest/gtest.h>

#include <string>

#include "compiler/internal/compiler.h"
#include "compiler/internal/grammar.autogen.h"
#include "compiler/internal/lexer.h"
#include "lpc_host.h"
#include "vm/internal/master.h"

namespace {

// The debug-log text of smart_log while the scanner has read `tokens`
// tokens of source, with the show_error_context pragma as given.
std::string logged_while_scanning(const std::string &source, int tokens, bool context_pragma) {
  compiler_context_t ctx{};
  void *scanner = nullptr;
  lpc_lex_init(&ctx, &scanner);
  std::string text = source;
  text.push_back('\0');
  text.push_back('\0');
  lpc_lex_set_source(text.data(), source.size(), scanner);
  active_scanner = scanner;
  YYSTYPE value;
  YYLTYPE location;
  for (int i = 0; i < tokens; i++) lpc_lex_next(&value, &location, scanner);
  int saved_pragmas = pragmas;
  pragmas = context_pragma ? PRAGMA_ERROR_CONTEXT : 0;
  testing::internal::CaptureStdout();
  smart_log("w/a.c", 7, "Bad argument.\n");
  std::string out = testing::internal::GetCapturedStdout();
  pragmas = saved_pragmas;
  active_scanner = nullptr;
  lpc_lex_destroy(scanner);
  return out;
}

class SmartLogTest : public LpcTest {};

TEST_F(SmartLogTest, SourceContextAndCaret) {
  const std::string head = "/w/a.c:7: warning: Bad argument.\n\n";
  const std::string long_line = "1" + std::string(119, ' ') + "2\n";  // 121 characters
  const struct {
    const char *what;
    std::string source;
    int tokens;
    bool pragma;
    std::string context;  // what follows the first line
  } cases[] = {
      {"indentation removed, caret under the read position", "\t  1 + 22 * 3;  \n", 3, true,
       "  1 + 22 * 3;\n        ^\n"},
      {"the pragma off: first line only", "1 + 2;\n", 1, false, ""},
      {"a line of 120 characters is whole", "1" + std::string(118, ' ') + "2\n", 1, true,
       "  1" + std::string(118, ' ') + "2\n   ^\n"},
      {"121 characters: cut to 117 and dots, caret after them", long_line, 1, true,
       "  1" + std::string(116, ' ') + "...\n  " + std::string(120, ' ') + "^\n"},
      {"a held line feed ends the line", "1\n2\n", 1, true, "  1\n   ^\n"},
      {"a blank line gives no context", "   \n1\n", 0, true, ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(logged_while_scanning(c.source, c.tokens, c.pragma), head + c.context) << c.what;
  }
}

TEST_F(SmartLogTest, WithoutAScannerOnlyTheFirstLine) {
  int saved_pragmas = pragmas;
  pragmas = PRAGMA_ERROR_CONTEXT;
  testing::internal::CaptureStdout();
  smart_log("driver", 0, "Wrong number of arguments to f in a.c.\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "/driver:0: warning: Wrong number of arguments to f in a.c.\n\n");
  pragmas = saved_pragmas;
}

TEST_F(SmartLogTest, CallerTextReachesTheLogWithoutControlBytes) {
  int saved_pragmas = pragmas;
  pragmas = 0;
  testing::internal::CaptureStdout();
  smart_log("w/a\nforged.c", 2, "Bad argument 1 in call to f() in w/a\nforged.c\nExpected: int\x1b[2J\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "/w/a\\nforged.c:2: warning: Bad argument 1 in call to f() in w/a\\nforged.c\\n"
            "Expected: int\\x1B[2J\n\n");
  pragmas = saved_pragmas;
  // The source line is shown as written, a control byte as one '?': the
  // caret stays under the character at the scanner's position.
  EXPECT_EQ(logged_while_scanning("x = \"a\\n\x1b\";\n", 3, true),
            "/w/a.c:7: warning: Bad argument.\n\n  x = \"a\\n?\";\n" + std::string(12, ' ') + "^\n");
}

// While a compile runs the master's log_error receives the file and text;
// "<function>" keeps its name, other files get a slash.
TEST_F(SmartLogTest, TheMastersLogErrorDuringACompile) {
  object_t *master = load(
      "string get_root_uid() { return \"ROOT\"; }\n"
      "string get_bb_uid() { return \"BB\"; }\n"
      "mixed *logged = ({});\n"
      "void log_error(string file, string text) { logged += ({ file, text }); }\n"
      "mixed *q() { return logged; }\n",
      "master.c");
  ASSERT_NE(master, nullptr);
  struct Guard {
    char *saved_name = config_str[CFG_MASTER_FILE];
    int saved_pragmas = pragmas;
    ~Guard() {
      clear_master();
      config_str[CFG_MASTER_FILE] = saved_name;
      g_compile.vm_context = nullptr;
      pragmas = saved_pragmas;
    }
  } guard;
  config_str[CFG_MASTER_FILE] = const_cast<char *>("master");
  ASSERT_EQ(catch_lpc_error([&] { set_master(master); }), "");
  pragmas = 0;
  testing::internal::CaptureStdout();
  smart_log("w/outside.c", 1, "not a compile\n");
  g_compile.vm_context = &g_driver_vm_context;
  smart_log("<function>", 3, "m\n");
  smart_log("w/b.c", 4, "n\n");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(run(master, "q"),
            "({ /* sizeof() == 4 */\n  \"<function>\",\n  \"/<function>:3: warning: m\n\n\",\n"
            "  \"/w/b.c\",\n  \"/w/b.c:4: warning: n\n\n\"\n})");
}

}  // namespace
