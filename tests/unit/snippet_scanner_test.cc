#include "shell/snippet_scanner.h"

#include <gtest/gtest.h>

TEST(SnippetScannerTest, CompleteWhenBracketsOutsideCommentsAndLiteralsBalance) {
  struct {
    const char *text;
    bool complete;
  } cases[] = {
      {"\n", true},
      {"1 + 2\n", true},
      {"int f() {\n", false},
      {"int f() {\n  return 1;\n}\n", true},
      {"s = \"(\";\n", true},  // a bracket inside a literal does not count
      {"s = \"abc\n", false},  // an open literal stays pending
      {"s = \"abc\ndef\";\n", true},
      {"s = \"a\\\"(\";\n", true},  // an escaped quote does not end the literal
      {"s = \"a\\", false},       // a backslash as the last byte
      {"c = '(';\n", true},
      {"x = 1; // (\n", true},
      {"x = 1; /* (\n", false},
      {"x = 1; /* (\n */\n", true},
      {"/*/\n", false},  // the closing is searched after the opening star
      {")\n", true},     // over-closed counts as complete
      {"({ 1, ([ 2: 3 ]) })\n", true},
      {"({ 1,\n", false},
      {"x[\n", false},
  };
  for (const auto &c : cases) EXPECT_EQ(snippet_complete(c.text), c.complete) << c.text;
}
