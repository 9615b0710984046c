// The program record a compile assembles: function order, heartbeat slot,
// variable initialiser, kept argument types, strings, line records and the
// program dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/internal/compiler.h"
#include "compiler/internal/disassembler.h"
#include "lpc_host.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/program.h"

namespace {

// Adds the shared steps of these tests to LpcTest: compile a source that must succeed, read its
// function table as one string, and map a code offset back to its source line.
class ProgramRecordTest : public LpcTest {
 protected:
  // Reports a failed compile with its source and the collected errors but still returns the null
  // pointer, since a fatal ASSERT cannot be used in a function that returns a value. Callers
  // therefore check the result before they read from it.
  program_t *must_compile(const std::string &source) {
    program_t *p = compile(source);
    EXPECT_NE(p, nullptr) << source << "\n" << errors;
    return p;
  }
  // Joins the program's own functions in table order with single spaces, so one comparison checks
  // their number, names and order together. A program without functions gives an empty string.
  static std::string names(program_t *p) {
    std::string s;
    for (int i = 0; i < p->num_functions_defined; i++) s += std::string(i ? " " : "") + p->function_table[i].funcname;
    return s;
  }
  // The source line of code offset `offset` of p.
  static int line_at(program_t *p, int offset) {
    const char *file = nullptr;
    int line = 0;
    // The lookup takes an address inside the program's code, not an offset, hence the addition of
    // p->program.
    get_explicit_line_number_info(p->program + offset, p, &file, &line);
    return line;
  }
};

TEST_F(ProgramRecordTest, EmptySource) {
  program_t *p = must_compile("");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ref, 1u);
  EXPECT_EQ(p->num_functions_defined, 0);
  EXPECT_EQ(p->num_variables_total, 0);
  EXPECT_EQ(p->last_inherited, 0);
  EXPECT_EQ(p->heart_beat, 0);
  EXPECT_EQ(p->program_size, 0);
  // The file name is itself an entry of the string table and takes slot 0, so even an empty source
  // has one string.
  ASSERT_EQ(p->num_strings, 1);
  EXPECT_STREQ(p->strings[0], "host.c");
  EXPECT_STREQ(p->filename, "host.c");
  EXPECT_EQ(p->inherit, nullptr);
}

TEST_F(ProgramRecordTest, FunctionOrderAndInitialiser) {
  program_t *p = must_compile("int b() { return 1; } int x = 4; int a() { return x; }");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->num_functions_defined, 3);
  // The initialiser takes the last slot although x stands between b and a in the source. Nothing
  // is inherited here, so index 2 of the function table is also index 2 of the flags.
  EXPECT_STREQ(p->function_table[2].funcname, "#global_init#");
  EXPECT_EQ(p->function_flags[2], MOD_HIDDEN | FN_STRICT_TYPES);
  // Only an initialiser: exactly one function.  No initialiser: none.
  p = must_compile("int x = 4;");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(names(p), "#global_init#");
  p = must_compile("int x; int f() { return 1; }");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(names(p), "f");
  // The calls still reach the right functions after the sort.
  EXPECT_EQ(eval("int z() { return 1; } int y() { return 2; } int x = 30; "
                 "int f() { return z() + y() * 1 + x; }"),
            "33");
}

TEST_F(ProgramRecordTest, HeartBeatSlot) {
  program_t *p = must_compile("void heart_beat() { } void a() { }");
  ASSERT_NE(p, nullptr);
  // The field holds the function's index plus one, which leaves 0 free to mean that there is no
  // heart_beat.
  ASSERT_NE(p->heart_beat, 0);
  EXPECT_STREQ(p->function_table[p->heart_beat - 1].funcname, "heart_beat");
  // A prototype without a body does not count as a heartbeat function.
  p = must_compile("void heart_beat(); void a() { }");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->heart_beat, 0);
}

TEST_F(ProgramRecordTest, ArgumentTypesKeptForTypedArguments) {
  program_t *p = must_compile("int f(int a, string b) { return a; } g() { return 1; }");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->argument_types, nullptr);
  ASSERT_NE(p->type_start, nullptr);
  // The test does not rely on where the sort puts f. With two functions the other one is at 1 - f.
  int f = std::strcmp(p->function_table[0].funcname, "f") == 0 ? 0 : 1;
  EXPECT_EQ(p->argument_types[p->type_start[f]], CT_INT);
  EXPECT_EQ(p->argument_types[p->type_start[f] + 1], CT_STRING);
  // 0xFFFF marks a function with no kept argument types, here g.
  EXPECT_EQ(p->type_start[1 - f], 0xFFFF);
  // When no function has typed arguments, both tables are left out rather than filled with 0xFFFF.
  p = must_compile("f() { return 1; }");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->argument_types, nullptr);
  EXPECT_EQ(p->type_start, nullptr);
}

TEST_F(ProgramRecordTest, FoldedStringsLeaveNoEmptySlot) {
  program_t *p = must_compile("string f() { return \"ab\" + \"cd\"; }");
  ASSERT_NE(p, nullptr);
  // Folding replaces "ab" and "cd" by "abcd", and the slots the two parts held must not stay
  // behind as null entries.
  for (int i = 0; i < p->num_strings; i++) EXPECT_NE(p->strings[i], nullptr) << i;
  EXPECT_EQ(eval("string f() { return \"ab\" + \"cd\"; }"), "\"abcd\"");
}

TEST_F(ProgramRecordTest, LineRecords) {
  program_t *p = must_compile("int g() { return 1; }\n\nint f() {\n  int a = 300;\n  return a;\n}\n");
  ASSERT_NE(p, nullptr);
  int f = std::strcmp(p->function_table[0].funcname, "f") == 0 ? 0 : 1;
  EXPECT_EQ(line_at(p, (int)p->function_table[f].address + 1), 4);
  EXPECT_EQ(line_at(p, p->program_size - 1), 5);
  EXPECT_EQ(line_at(p, (int)p->function_table[1 - f].address + 1), 1);

  // One line of more than 255 bytes of code takes several records.
  std::string longline = "mixed f() { return ({ ";
  for (int i = 0; i < 100; i++) longline += "1000, ";
  longline += "}); }";
  p = must_compile(longline);
  ASSERT_NE(p, nullptr);
  ASSERT_GT(p->program_size, 255);
  int records = 0;
  // The first element of file_info is the length in bytes of the whole block, counted from
  // file_info itself, and the line records run up to that end.
  const uint8_t *end = reinterpret_cast<const uint8_t *>(p->file_info) + p->file_info[0];
  for (const uint8_t *rec = p->line_info; rec < end; rec += 5) {
    uint32_t line;
    // A record is one byte followed by a four-byte line number, which is therefore unaligned and
    // has to be copied out.
    std::memcpy(&line, rec + 1, 4);
    EXPECT_EQ(line, 1u);
    records++;
  }
  // This rounds up, as one record covers at most 255 bytes: 255 bytes of code need one record, 256
  // need (256 + 254) / 255 = 2.
  EXPECT_EQ(records, (p->program_size + 254) / 255);
  EXPECT_EQ(line_at(p, p->program_size - 1), 1);
}

TEST_F(ProgramRecordTest, FailedCompileLeavesNothingBehind) {
  EXPECT_EQ(compile("int f() { return x; }"), nullptr);
  EXPECT_GT(num_parse_error, 0);
  EXPECT_NE(errors.find("Undefined variable 'x'"), std::string::npos) << errors;
  // The next compile starts clean.
  EXPECT_EQ(eval("int f() { return 2; }"), "2");
}

TEST_F(ProgramRecordTest, Dump) {
  program_t *p = must_compile("int x;\nint f(int a) { return a + x; }\n");
  ASSERT_NE(p, nullptr);
  std::string text = dump(p, DUMP_DISASSEMBLE | DUMP_LINE_INFO);
  const char *expected[] = {
      "NAME: /host.c\nINHERITS:\n      name                    fio    vio\n"
      "      ----------------        ---    ---\nFUNCTIONS:\n",
      "   0: f                              0   +--  --s----                   0       1          0 \n",
      "\n;;; host.c\n\nGlobals:\n   0: x\nVARIABLES defined:\n   0: public int x\nSTRINGS:\n   0: host.c\n"
      "DISASSEMBLY:\n\n;; Function: public int f(int)\n",
      "; host.c:2\n",
      // The main file's segment counts up to the line after its last newline.
      "\n;;;  *** Line Number Info ***\n\nabsolute line -> (file, line) table:\n3 lines from 1 [host.c]\n"
      "\naddress -> absolute line table:\n0000-0006: 2\n",
  };
  // Each fragment is searched for separately, so the text between them, such as the instructions,
  // is not fixed by this test.
  for (const char *e : expected) EXPECT_NE(text.find(e), std::string::npos) << e << "\n---\n" << text;
  // Without disassembly the code is listed as decimal bytes.
  EXPECT_NE(dump(p, 0).find("PROGRAM:\n\t0000: "), std::string::npos);
}

TEST_F(ProgramRecordTest, StringTableBeyondSignedSixteenBits) {
  // 33000 distinct strings and one repeated: chain links past 32767 still
  // find the repeated string.
  program_t *p;
  // (sizeof of a literal array folds, so the strings cost no code.)
  std::string distinct = "int f() { return sizeof(({ ";
  for (int i = 0; i < 33000; i++) distinct += "\"s" + std::to_string(i) + "\", ";
  // The repeated "s0" must reuse its slot. A failed lookup would add a second copy and make the
  // count 33002.
  distinct += "\"s0\" })); }";
  p = must_compile(distinct);
  ASSERT_NE(p, nullptr);
  // The count is the 33000 distinct strings plus the file name in slot 0, which shifts each string
  // up by one: s0 is in slot 1 and s32999 in slot 33000.
  ASSERT_EQ(p->num_strings, 33001);
  EXPECT_STREQ(p->strings[33000], "s32999");
  EXPECT_STREQ(p->strings[1], "s0");
}

}  // namespace
