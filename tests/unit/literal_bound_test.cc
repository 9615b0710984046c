// A literal's text longer than "maximum string length" is kept up to the
// last whole character that fits, on every road such a text takes: one
// literal, adjacent literals, and literals added at compile time in a global
// initialiser, a return, a mapping key, a case label and an inherit's name.  A cut inside a
// character would leave the program a string that strlen and sizeof refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/internal/strutils.h"
#include "compiler/internal/compiler.h"
#include "lpc_host.h"
#include "vm/internal/base/program.h"

namespace {

class LiteralBoundTest : public LpcTest {
 protected:
  // text as adjacent literals of at most 4000 bytes, one a line (a single
  // literal may hold 4096).
  static std::string literals(const std::string &text) {
    std::string out;
    for (size_t at = 0; at < text.size(); at += 4000) out += "\"" + text.substr(at, 4000) + "\"\n";
    return out;
  }

  // text as three literals of about piece bytes (cut on a character), each
  // added to the sum of what follows it, the rest adjacent literals:
  // "a" + ("b" + ("c" + ("d" "e"))).
  static std::string nested_to_the_right(const std::string &text, size_t piece) {
    std::string out, closers;
    size_t at = 0;
    for (int i = 0; i < 3 && at + piece < text.size(); i++) {
      size_t end = at + piece;
      while ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end++;
      out += "\"" + text.substr(at, end - at) + "\" + (";
      closers += ")";
      at = end;
    }
    return out + literals(text.substr(at)) + closers;
  }

  // With the bound set, a text of n a's, then c, then "b" is written in each
  // form the bound allows into each place, and every place must hold the
  // whole characters that fit: the n a's, and c when k (its bytes inside
  // the bound) is all of it.
  void check_cuts(int bound) {
    const struct {
      const char *name;
      std::string bytes;
    } characters[] = {
        {"2-byte e acute", "\xC3\xA9"},
        {"3-byte euro sign", "\xE2\x82\xAC"},
        {"4-byte grinning face", "\xF0\x9F\x98\x80"},
    };
    CONFIG_INT(CFG_MAX_STRING_LENGTH) = bound;
    for (const auto &c : characters) {
      for (size_t k = 1; k <= c.bytes.size(); k++) {
        const size_t n = bound - k;
        const std::string as(n, 'a');
        std::vector<std::pair<std::string, std::string>> forms = {
            {"adjacent literals", literals(as) + "\"" + c.bytes + "b\""},
            {"added, cut in the right text", literals(as) + " + \"" + c.bytes + "b\""},
            {"added, cut in the left text", literals(as) + "\"" + c.bytes + "\" + \"b\""},
            // Each join puts its left text before a right text that may
            // have reached the bound, cut to the room left.
            {"added, nested to the right", nested_to_the_right(as + c.bytes + "b", std::min(bound / 7, 4000))},
            {"added, nested to the right after a sum",
             "(\"" + as.substr(0, 4) + "\" + \"" + as.substr(4, 4) + "\") + (" +
                 nested_to_the_right(as.substr(8) + c.bytes + "b", std::min(bound / 7, 4000)) + ")"},
        };
        // The scanner refuses a single literal of more than 4096 bytes, a
        // text block of more than 65536.
        if (n + c.bytes.size() + 1 <= 4096) forms.push_back({"one literal", "\"" + as + c.bytes + "b\""});
        if (n + c.bytes.size() + 2 <= 65536) forms.push_back({"text block", "@END\n" + as + c.bytes + "b\nEND\n"});
        const bool whole = k == c.bytes.size();
        const size_t kept = n + (whole ? 1 : 0);
        const std::string want = "\"" + std::to_string(kept) + " " + std::to_string(kept) + " " +
                                 std::to_string(kept) + " " + std::to_string(kept) + " 1 1 1 1\"";
        for (const auto &[form, expr] : forms) {
          std::string what = form + ", " + c.name + ", " + std::to_string(k) +
                             " of its bytes within " + std::to_string(bound);
          std::string source =
              "string g = " + expr + ";\n"
              "string r() { return " + expr + "; }\n"
              "mapping m() { return ([ " + expr + " : 1 ]); }\n"
              "int c(string s) { switch (s) { case " + expr + ": return 1; } return 0; }\n"
              "string run_of(int n) {\n"
              "  string s = \"\", piece = \"a\";\n"
              "  while (n) { if (n & 1) s += piece; n >>= 1; if (n) piece += piece; }\n"
              "  return s;\n"
              "}\n"
              "string f() {\n"
              "  string want = run_of(" + std::to_string(n) + ") + \"" + (whole ? c.bytes : "") + "\";\n"
              "  string key = keys(m())[0];\n"
              "  return strlen(g) + \" \" + strlen(r()) + \" \" + strlen(key) + \" \" + sizeof(g) + \" \" +\n"
              "         (g == want) + \" \" + (r() == want) + \" \" + (key == want) + \" \" + c(want);\n"
              "}\n";
          program_t *prog = compile(source);
          ASSERT_NE(prog, nullptr) << what << ": " << errors.substr(0, 500);
          for (int i = 0; i < prog->num_strings; i++) {
            EXPECT_TRUE(u8_validate(prog->strings[i], COUNTED_STRLEN(prog->strings[i])))
                << what << ": string " << i << " of " << COUNTED_STRLEN(prog->strings[i]) << " bytes";
          }
          object_t *ob = object(prog, "host.c");
          ASSERT_EQ(catch_lpc_error([&] { call___INIT(ob); }), "") << what;
          EXPECT_EQ(run(ob, "f"), want) << what;

          // An inherit's name is such a text too: the file the compile asks for.
          EXPECT_EQ(compile("inherit " + expr + ";\n"), nullptr) << what;
          ASSERT_NE(inherit_file, nullptr) << what << ": " << errors.substr(0, 500);
          const std::string name = inherit_file;
          EXPECT_TRUE(name == std::string(n, 'a') + (whole ? c.bytes : ""))
              << what << ": " << name.size() << " bytes, valid UTF-8: " << u8_validate(name.data(), name.size());
          std::free(inherit_file);
          inherit_file = nullptr;
        }
      }
    }
  }
};

TEST_F(LiteralBoundTest, CutsOnAWholeCharacterAtABoundOf100) { check_cuts(100); }

TEST_F(LiteralBoundTest, CutsOnAWholeCharacterAtTheDefaultBound) { check_cuts(1048576); }

// Below the size of a literal's first character the literal keeps nothing:
// it is then the one "", which a `case ""` compiled before it holds and an
// empty cut at run time finds.
TEST_F(LiteralBoundTest, ALiteralCutToNothingIsTheEmptyString) {
  for (int bound = 1; bound <= 3; bound++) {
    CONFIG_INT(CFG_MAX_STRING_LENGTH) = bound;
    EXPECT_EQ(eval("int c(string s) { switch (s) { case \"\": return 1; } return 0; }\n"
                   "int f() { return c(\"\xF0\x9F\x98\x80\") + c(\"xy\"[1..0]); }\n"),
              "2")
        << "bound " << bound;
  }
}

}  // namespace
