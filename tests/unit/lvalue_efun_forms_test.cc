// The compiled forms of sscanf and parse_command: their operands in stack
// order, the result-slot count, and one assignment per variable, first
// variable first.
#include <gtest/gtest.h>

#include <string>

#include "lpc_host.h"

namespace {

class LvalueEfunFormsTest : public LpcTest {
 protected:
  // The disassembly lines of f from the first line naming from on, without
  // offsets and bytes: "name ; operand" per line.
  std::string instructions(const std::string &source) {
    program_t *p = compile(source);
    if (!p) return "compile error: " + errors;
    std::string text = disassembly(p), out;
    size_t at = 0;
    while ((at = text.find('\n', at)) != std::string::npos) {
      size_t end = text.find('\n', at + 1);
      std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      at++;
      if (line.size() < 33 || line[4] != ':') continue;
      std::string name = line.substr(33);
      while (name.find("  ") != std::string::npos) name.erase(name.find("  "), 1);
      out += name + "\n";
    }
    return out;
  }
};

TEST_F(LvalueEfunFormsTest, OperandsCountAndAssignments) {
  EXPECT_EQ(instructions("int f(string s, string fmt) { int a; string b; return sscanf(s, fmt, a, b); }"),
            "transfer_local ; LV0\n"
            "transfer_local ; LV1\n"
            "sscanf ; 2\n"
            "local_lvalue ; LV2\n"
            "(void)assign ; \n"
            "local_lvalue ; LV3\n"
            "(void)assign ; \n"
            "return ; \n");
  EXPECT_EQ(instructions("int f(string c, object o) { mixed x; return parse_command(c, o, \"%s\", x); }"),
            "transfer_local ; LV0\n"
            "transfer_local ; LV1\n"
            "short_string ; \"%s\"\n"
            "parse_command ; 1\n"
            "local_lvalue ; LV2\n"
            "(void)assign ; \n"
            "return ; \n");
  // The count comes back and the slots reach the variables, first variable
  // first.
  EXPECT_EQ(eval("int f() { int a, b; return sscanf(\"12 7\", \"%d %d\", a, b) * 10000 + a * 100 + b; }"),
            "21207");
}

TEST_F(LvalueEfunFormsTest, ResultCountFitsItsByte) {
  std::string vars, args;
  for (int i = 0; i < 256; i++) {
    vars += (i ? ", v" : "v") + std::to_string(i);
    args += ", v" + std::to_string(i);
  }
  std::string src = "int f(string s) { int " + vars + "; return sscanf(s, \"%d\"" + args + "); }";
  EXPECT_EQ(compile(src), nullptr);
  EXPECT_NE(errors.find("Too many result variables (limit 255)"), std::string::npos) << errors.substr(0, 300);
}

}  // namespace
