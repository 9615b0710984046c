// Program dumps: a small program with an inherit dumped whole and compared to
// the expected text (tests/dumps), and the operand texts of damaged code,
// which must be described without reading outside the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include "bytecode_builder.h"
#include "compiler/internal/disassembler.h"
#include "lpc_host.h"
#include "test_support.h"
#include "vm/internal/otable.h"

namespace {

class DisassemblerTest : public LpcTest {
 protected:
  void TearDown() override {
    ObjectTable::instance()->remove("base");
    LpcTest::TearDown();
  }


  static std::string fixture(const std::string &name) {
    std::ifstream in(tests_fixture_dir("dumps") + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

const char *kBase =
    "int base_var;\n"
    "int query() { return base_var; }\n";

const char *kTop =
    "inherit \"base\";\n"
    "\n"
    "string text = \"two lines\\nand a string of more than 32 characters\";\n"
    "\n"
    "int grade(int n, int bonus: (: 2 :)) {\n"
    "  int result;\n"
    "  switch (n) {\n"
    "  case 0..9:\n"
    "    result = 1;\n"
    "    break;\n"
    "  case 10:\n"
    "    result = 2;\n"
    "    break;\n"
    "  default:\n"
    "    result = 3;\n"
    "  }\n"
    "  return result + bonus + ::query();\n"
    "}\n";

TEST_F(DisassemblerTest, SmallProgramDumpedWhole) {
  program_t *base = compile(kBase, "base.c");
  ASSERT_NE(base, nullptr) << errors;
  ObjectTable::instance()->insert(object(base, "base"));
  program_t *top = compile(kTop, "top.c");
  ASSERT_NE(top, nullptr) << errors;

  for (int flags : {0, 3}) {
    std::string name = "top_flags" + std::to_string(flags) + ".txt";
    std::string want = fixture(name);
    ASSERT_FALSE(want.empty()) << "missing fixture " << name;
    EXPECT_EQ(dump(top, flags), want) << name;
  }
}

// One instruction of hand-written code and the text it must disassemble to.
struct OperandCase {
  std::vector<uint8_t> code;
  const char *text;
};

TEST_F(DisassemblerTest, DamagedOperandsAreDescribedNotFollowed) {
  ProgramBuilder inherited_b("inh.c");
  inherited_b.function("g").op(F_RETURN_ZERO);
  program_t *inherited = inherited_b.build();
  object(inherited, "inh");

  const OperandCase cases[] = {
      {{F_STRING, 9, 0}, "; <out of range 9>\n"},
      {{F_SHORT_STRING, 0}, "; \"s\"\n"},
      {{F_GLOBAL, 2, 0}, "; <out of range 2 >\n"},
      {{F_CALL_FUNCTION_BY_ADDRESS, 7, 0, 0}, "; <out of range 7>\n"},
      // A function index beyond the inherited program, an inherit index
      // beyond the inherits.
      {{F_CALL_INHERITED, 0, 5, 0, 0}, "; <out of range in                          inh.c - 5>\n"},
      {{F_CALL_INHERITED, 3, 0, 0, 0}, "; <out of range in                         prog.c - 3>\n"},
      {{F_FUNCTION_CONSTRUCTOR, 2, 40, 0}, "; <local_fun> <out of range 40>\n"},
      {{F_FUNCTION_CONSTRUCTOR, 4, 9, 0}, "; <simul_efun> \"<removed>\"\n"},
      {{F_SIMUL_EFUN, 9, 0, 1}, "; <invalid 9> 1\n\n"},
      {{F_NEW_CLASS, 5}, "; <out of range 5>\n"},
      // Operands cut off by the end of the code.
      {{F_NUMBER, 1, 2}, "09 01 02                  number                             ; <truncated>\n"},
      {{F_PUSH, 9, 0x41}, "; <truncated>\n"},
      {{F_SWITCH, 0xF0, 100, 0}, "0000: switch\n      <truncated>\n"},
      // A switch whose table lies outside the code.
      {{F_SWITCH, 0xF0, 40, 0, 50, 0, 7, 0},
       "0000: switch\n      type: f0 table: 0029-0033 deflt: 0008\n"
       "      <out of range switch table 0029-0033>\n"},
      {{0}, "0000: *** zero opcode ***\n"},
  };
  for (const OperandCase &c : cases) {
    ProgramBuilder b("prog.c");
    b.inherit(inherited);
    b.string("s");
    Code &f = b.function("f");
    for (uint8_t byte : c.code) f.u8(byte);
    program_t *p = b.build();
    object(p, "prog");
    std::string text = disassembly(p);
    EXPECT_NE(text.find(c.text), std::string::npos) << c.text << "\n---\n" << text;
    // One instruction, then the closing position comment: nothing was read
    // past the end of the code.
    std::string tail = "; (no line numbers):0\n";
    EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0) << text;
    std::regex instruction("(^|\n)[0-9a-f]{4}: ");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), instruction), std::sregex_iterator()), 1)
        << text;
  }
}

TEST_F(DisassemblerTest, FunctionTableOfAliasesAndMissingLineInfo) {
  ProgramBuilder b("alias.c");
  b.function("f", 0, 0, DECL_PRIVATE | FUNC_VARARGS).op(F_RETURN_ZERO);
  b.function("g", 0, 0, FUNC_ALIAS | 0);       // stands for f
  b.function("h", 0, 0, FUNC_ALIAS | 0x7FFF);  // stands for nothing
  program_t *p = b.build();
  object(p, "alias");
  std::string text = dump(p, DUMP_LINE_INFO);
  for (const char *row : {"   0: f                              0   p--  ------v",
                          "   1: f                              0   p--  ----a-v",
                          "   2: <out of range>                 0   ---  ----a--"}) {
    EXPECT_NE(text.find(row), std::string::npos) << row << "\n---\n" << text;
  }
  EXPECT_NE(text.find("\n;;;  *** Line Number Info ***\nFailed to load line numbers\n"), std::string::npos) << text;
  // The header shows the varargs modifier with the others.
  EXPECT_NE(disassembly(p).find(";; Function: private varargs unknown f()\n"), std::string::npos);
}

}  // namespace
