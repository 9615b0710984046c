// sort_array, unique_array and unique_mapping called from LPC.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "lpc_host.h"

namespace {

// Value text on one line: size comments dropped, white space runs joined.
std::string flat(const std::string &text) {
  std::string s = std::regex_replace(text, std::regex(R"(/\* sizeof\(\) == \d+ \*/)"), "");
  return std::regex_replace(s, std::regex(R"(\s+)"), " ");
}

const char *const kHelpers = R"(
int by_len(string a, string b) { return sizeof(a) - sizeof(b); }
int first(string s) { return s[0]; }
string same(string s) { return s; }
int boom(mixed a, mixed b) { return a / 0; }
)";

class SortUniqueLpcTest : public LpcTest {
 public:
  std::string expr(const std::string &e) {
    return flat(eval(std::string(kHelpers) + "mixed f() { return " + e + "; }"));
  }
};

TEST_F(SortUniqueLpcTest, Results) {
  struct {
    const char *expr;
    const char *want;
  } cases[] = {
      {"sort_array(({ 3, 1, 2 }), 1)", "({ 1, 2, 3 })"},
      {"sort_array(({ 3, 1, 2 }), -1)", "({ 3, 2, 1 })"},
      {"sort_array(({ \"b\", \"c\", \"a\" }), 0)", "({ \"a\", \"b\", \"c\" })"},
      {"sort_array(({ \"ccc\", \"a\", \"bb\" }), \"by_len\")", "({ \"a\", \"bb\", \"ccc\" })"},
      {"sort_array(({}), 1)", "({ })"},
      // A function named by string is called in each element object; other
      // elements are left out.
      {"unique_array(({ \"ab\", \"b\", \"ac\" }), \"first\")", "({ })"},
      {"unique_mapping(({ \"x\", \"y\", \"x\" }), \"same\")[\"x\"]", "({ \"x\", \"x\" })"},
      {"unique_mapping(({ \"x\", \"y\", \"x\" }), \"same\")[\"y\"]", "({ \"y\" })"},
      {"sizeof(unique_mapping(({ \"x\", \"y\", \"x\" }), \"same\"))", "2"},
  };
  for (const auto &c : cases) EXPECT_EQ(expr(c.expr), c.want) << c.expr;
}

TEST_F(SortUniqueLpcTest, Errors) {
  EXPECT_EQ(expr("sort_array(({ 1, \"a\" }), 1)").rfind("error: ", 0), 0u);
  EXPECT_EQ(expr("sort_array(({ 2, 1 }), \"boom\")"), "error: Division by zero ");  // flat() folds the newline
}

}  // namespace
