// Text blocks ("@") and array blocks ("@@"): what the scanner hands on, the
// limits and errors, and the values in LPC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/internal/compiler.h"
#include "compiler/internal/grammar.autogen.h"
#include "front_end_support.h"
#include "lpc_host.h"

namespace {

// Tokens as text: punctuation quoted, strings as S<text>, other tokens by
// number, names by name.
std::string describe(const std::vector<scanned_token_t> &tokens) {
  std::string out;
  for (const scanned_token_t &t : tokens) {
    if (!out.empty()) out += ' ';
    if (t.token < 256) {
      out += std::string("'") + (char)t.token + "'";
    } else if (t.token == L_STRING) {
      out += "S<" + t.text + ">";
    } else {
      out += t.text.empty() ? std::to_string(t.token) : t.text;
    }
  }
  return out;
}

class TextBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { front_end_setup(); }
};

TEST_F(TextBlockTest, BlocksScanAsStringsAndArrayLiterals) {
  struct Case {
    std::string source;
    std::string tokens;       // "*" when what follows an error is not of interest
    std::string first_error;  // "" for none
  };
  const Case cases[] = {
      {"@END\nx\ny\nEND;\n", "S<x\ny\n> ';'", ""},
      // Only a line starting with the terminator, not followed by a word byte.
      {"@END\n  END\nENDING\nEND\n", "S<  END\nENDING\n>", ""},
      // What follows the terminator on the opening line is the first line.
      {"@END;\nEND\n", "S<;\n>", ""},
      {"@ A B\nq\nB\n", "S<q\n>", ""},
      {"@END\r\na\r\nb\rc\r\nEND\r\n", "S<a\nb\rc\n>", ""},
      {"@END\nEND\n", "S<>", ""},
      // The last line of the input may end the block without a line end.
      {"@END\nx\nEND;", "S<x\n> ';'", ""},
      {"@@END\na\"b\n\\\nEND+1\n", "'(' '{' S<a\"b> ',' S<\\> ',' '}' ')' '+' 1", ""},
      {"@@END\nEND\n", "'(' '{' '}' ')'", ""},
      // Errors: scanning goes on after the bad opening.
      {"@\nx;", "x ';'", "Illegal terminator"},
      {"@;", "';'", "Illegal terminator"},
      {"@", "", "Illegal terminator"},
      {"@END\nx\n", "", "End of file in text block"},
      {"@@END\nx\n", "", "End of file in array block"},
      {"@END\n\xC3(\nEND\n", "", "Bad UTF-8 string in string block"},
      // Each line of an array block is checked as a string literal.
      {"@@END\n" + std::string(4097, 'a') + "\nEND\n", "*", "String too long"},
  };
  for (const Case &c : cases) {
    front_end_result_t errors;
    std::string got = describe(scan_source(c.source, "t.c", &errors));
    if (c.tokens != "*") {
      EXPECT_EQ(got, c.tokens) << c.source.substr(0, 60);
    }
    if (c.first_error.empty()) {
      EXPECT_EQ(errors.num_errors, 0) << c.source.substr(0, 60);
    } else {
      ASSERT_FALSE(errors.diags.empty()) << c.source.substr(0, 60);
      EXPECT_EQ(errors.diags[0].message, c.first_error) << c.source.substr(0, 60);
    }
  }
}

TEST_F(TextBlockTest, SizeLimits) {
  auto first_error = [](const std::string &source) {
    front_end_result_t errors;
    scan_source(source, "t.c", &errors);
    return errors.diags.empty() ? std::string() : errors.diags[0].message;
  };
  // 65536 bytes counting one per line end is the most a block holds.
  std::string full = std::string(65535, 'x') + "\n";
  EXPECT_EQ(first_error("@E\n" + full + "E\n"), "");
  EXPECT_EQ(first_error("@E\nx" + full + "E\n"), "Text block exceeded maximum length");
  std::string lines;
  for (int i = 0; i < 20; i++) lines += std::string(4000, 'a') + "\n";
  EXPECT_EQ(first_error("@@E\n" + lines + "E\n"), "Array block exceeded maximum length");
  // Within the block limit, but the quotes double in the array literal.
  std::string quotes;
  for (int i = 0; i < 9; i++) quotes += std::string(4000, '"') + "\n";
  EXPECT_EQ(first_error("@@E\n" + quotes + "E\n"), "Array block exceeded maximum length");
}

TEST_F(TextBlockTest, LinesAfterABlockKeepTheirNumbers) {
  auto tokens = scan_source("@END\na\nb\nEND x\ny", "t.c");
  ASSERT_EQ(tokens.size(), 3u) << describe(tokens);
  EXPECT_EQ(tokens[1].text, "x");
  EXPECT_EQ(tokens[2].text, "y");
  EXPECT_EQ(tokens[2].first_line, 5);
}

class TextBlockLpcTest : public LpcTest {};

TEST_F(TextBlockLpcTest, BlocksAreValuesInLpc) {
  EXPECT_EQ(eval("string f() {\n  return @TEXT\nfirst \"line\"\n  second\nTEXT\n  + \"!\";\n}\n"),
            "\"first \"line\"\n  second\n!\"");
  EXPECT_EQ(eval("mixed f() {\n  return @@LIST\none\n\"two\"\nLIST;\n}\n"),
            "({ /* sizeof() == 2 */\n  \"one\",\n  \"\"two\"\"\n})");
  // An error inside a function is reported at the line it is on, counted
  // past the block.
  EXPECT_EQ(eval("int f() {\n  string s = @X\na\nb\nX;\n  return y;\n}\n").find("compile error: "), 0u);
  EXPECT_NE(errors.find(":6"), std::string::npos) << errors;
}

}  // namespace
