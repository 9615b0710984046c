/*
 * Checks that the compile-time keyword table predefs, the run-time rows in instrs and the flat
 * argument-type arrays describe the same efuns. Each test calls init_instrs before it reads
 * instrs, then compares the rows with predefs or with literal numbers, names and masks. The tables
 * are shared by the whole process, so no test may count on finding them as they were before
 * init_instrs ran.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "compiler/internal/compiler_utils.h"
#include "compiler/internal/lexer_utils.h"
#include "test_support.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"

namespace {

// Takes the first entry whose word matches exactly and returns a pointer into predefs itself, or
// null when there is none, so callers must check before dereferencing.
const keyword_t *find_predef(const char *word) {
  for (const keyword_t &k : predefs)
    if (strcmp(k.word, word) == 0) return &k;
  return nullptr;
}

}  // namespace

// Every efun number 130..502 defined once and in order, then the aliases, each
// naming an efun; after start-up an alias resolves to an instruction row that
// still describes the efun itself.
TEST(Instrs, EfunTableIsComplete) {
  std::set<int> seen;
  for (int i = 0; i < NUM_PREDEFS; i++) {
    const keyword_t &k = predefs[i];
    // Masking the alias bit lets the range check hold for aliases whether or not init_instrs has
    // already run in this process.
    int number = k.token & ~EFUN_ALIAS_BIT;
    EXPECT_GE(number, EFUN_BASE) << k.word;
    EXPECT_LE(number, LAST_EFUN) << k.word;
    if (i < NUM_EFUNS) {
      // The first NUM_EFUNS entries are in number order with no alias bit, so entry 0 is EFUN_BASE
      // and entry 26 is 156, sizeof.
      EXPECT_EQ(k.token, EFUN_BASE + i) << k.word;
      EXPECT_TRUE(seen.insert(k.token).second) << "number twice: " << k.token;
    }
  }
  // 130 to 502 inclusive is 502 - 130 + 1 = 373 numbers.
  EXPECT_EQ(seen.size(), 373u);
  EXPECT_EQ(NUM_PREDEFS - NUM_EFUNS, 22);

  init_instrs();
  std::set<std::string> efun_names;
  for (int n = EFUN_BASE; n <= LAST_EFUN; n++) {
    // This has to be an ASSERT, because the next line builds a std::string from the name and a
    // null pointer there is undefined behaviour.
    ASSERT_NE(instrs[n].name, nullptr) << n;
    efun_names.insert(instrs[n].name);
  }
  EXPECT_EQ(efun_names.size(), 373u) << "efun names must be distinct";
  for (int n = LAST_EFUN + 1; n < MAX_INSTRS; n++) EXPECT_EQ(instrs[n].name, nullptr) << n;

  for (const keyword_t &k : predefs) {
    EXPECT_EQ(k.token & EFUN_ALIAS_BIT, 0) << k.word;
    // Both bounds are asserted before the token is used as an index into instrs.
    ASSERT_GE(k.token, EFUN_BASE);
    ASSERT_LE(k.token, LAST_EFUN);
    // A word equal to its row's name is the efun's own entry, so only aliases reach the count
    // checks below.
    if (strcmp(instrs[k.token].name, k.word) == 0) continue;
    // An alias: same counts as its efun, a Default of its own.
    EXPECT_EQ(k.min_args, instrs[k.token].min_arg) << k.word;
    EXPECT_EQ(k.max_args, instrs[k.token].max_arg) << k.word;
  }
}

// The number of an efun is its place in the instruction set; a shift anywhere
// would call the wrong native function.
TEST(Instrs, EfunNumbersAreExact) {
  init_instrs();
  struct {
    int number;
    const char *name;
  } cases[] = {
      {130, "id_matrix"},     {140, "rtrim"},          {145, "_call_other"},
      {151, "_new"},          {156, "sizeof"},         {160, "explode"},
      {170, "random"},        {180, "present"},        {190, "set_living_name"},
      {200, "restore_variable"}, {210, "message"},     {220, "floatp"},
      {230, "inherits"},      {240, "write_bytes"},    {250, "set_bit"},
      {260, "function_exists"}, {270, "query_heart_beat"}, {280, "unique_mapping"},
      {290, "send_zmp"},      {300, "disable_wizard"}, {310, "reload_object"},
      {320, "map"},           {329, "set_eval_limit"}, {330, "set_debug_level"},
      {340, "request_term_type"}, {350, "trace_end"},  {360, "db_commit"},
      {370, "socket_connect"}, {380, "debug_info"},    {390, "functions"},
      {400, "fetch_variable"}, {410, "network_stats"}, {420, "fetch_class_member"},
      {430, "remove_charmode"}, {440, "break_cycles"}, {450, "pcre_replace_callback"},
      {460, "ffi_peek"},      {470, "parse_init"},     {480, "export_uid"},
      {490, "sqrt"},          {500, "dotprod"},        {502, "angle"},
  };
  // The samples are at most ten or so numbers apart, so an efun inserted or dropped between two of
  // them shows up at the next one.
  for (const auto &c : cases) EXPECT_STREQ(instrs[c.number].name, c.name) << c.number;
  // Ties the EFUN_ constants to the same numbering as the table, near its start and at its very
  // end.
  EXPECT_EQ(EFUN_sizeof, 156);
  EXPECT_EQ(EFUN_angle, 502);
}

// Every argument list ends with 0; a variable-argument efun's lists end with an
// empty list; the run-time table mirrors the compile-time one.
TEST(Instrs, ArgumentListsAreTerminated) {
  init_instrs();
  for (int n = EFUN_BASE; n <= LAST_EFUN; n++) {
    const instr_t &row = instrs[n];
    int fixed_lists = row.max_arg;
    // A max_arg of -1 means any number of arguments, so the row can't say how many lists it has
    // and they must be counted.
    if (row.max_arg == -1) {
      // Named lists up to the empty one.
      fixed_lists = 0;
      int i = row.arg_index;
      // The outer test looks at the first type of a list and the inner loop skips to its 0. With
      // types A B 0 C 0 0 it counts two lists and stops on the last 0, the empty list.
      while (efun_arg_types[i] != 0) {
        while (efun_arg_types[i] != 0) i++;
        i++;
        fixed_lists++;
        ASSERT_LT(i, num_efun_arg_types) << row.name;
      }
      // Each required argument needs a list of its own before the empty one.
      EXPECT_GE(fixed_lists, row.min_arg) << row.name;
    }
    // The second walk starts again from the same index, now knowing how many lists to expect.
    int i = row.arg_index;
    for (int a = 0; a < fixed_lists; a++) {
      ASSERT_LT(i, num_efun_arg_types) << row.name;
      EXPECT_NE(efun_arg_types[i], 0) << row.name << " argument " << a + 1 << " has an empty list";
      int mask = 0;
      for (; efun_arg_types[i] != 0; i++) {
        ASSERT_LT(i, num_efun_arg_types) << row.name;
        EXPECT_EQ(efun_arg_etypes[i], ctype_to_etype(efun_arg_types[i])) << row.name;
        // The mask of one argument is the OR of its list's run-time types, which is what the row
        // must hold in type.
        mask |= efun_arg_etypes[i];
      }
      EXPECT_EQ(efun_arg_etypes[i], 0);
      i++;
      // Only the first four arguments are compared with the row's type masks; later ones are
      // checked in the lists alone.
      if (a < 4) {
        // The field is signed 16-bit, so a mask with its top bit set would widen to a negative int
        // and never equal the positive mask without this cast.
        EXPECT_EQ(static_cast<uint16_t>(row.type[a]), mask) << row.name << " " << a;
      }
    }
    if (row.max_arg == -1) {
      // After the counted lists, i must rest on the 0 that forms the empty list.
      EXPECT_EQ(efun_arg_types[i], 0) << row.name;
    }
  }
  // trim, ltrim and rtrim take the same arguments and share one start.
  EXPECT_EQ(instrs[EFUN_trim].arg_index, instrs[EFUN_ltrim].arg_index);
  EXPECT_EQ(instrs[EFUN_trim].arg_index, instrs[EFUN_rtrim].arg_index);
}

// Words sharing a number may differ only in Default: set_eval_limit, reset_eval_cost, eval_cost
// and max_eval_cost are all 329 with one argument, but carry DEFAULT_NONE, 0, -1 and 1.
TEST(Instrs, SignaturesOfTellingRows) {
  init_instrs();
  struct {
    const char *word;
    int token, min, max, def;
    uint16_t ret;
  } cases[] = {
      {"this_player", 153, 1, 1, 0, CT_OBJECT},
      {"this_interactive", 153, 1, 1, 1, CT_OBJECT},
      {"this_user", 153, 1, 1, 0, CT_OBJECT},
      {"all_previous_objects", 154, 1, 1, -1, CT_MIXED},
      {"set_eval_limit", 329, 1, 1, DEFAULT_NONE, CT_INT},
      {"reset_eval_cost", 329, 1, 1, 0, CT_INT},
      {"eval_cost", 329, 1, 1, -1, CT_INT},
      {"max_eval_cost", 329, 1, 1, 1, CT_INT},
      {"load_object", 211, 2, 2, 1, CT_OBJECT},
      {"destruct", 157, 1, 1, DEFAULT_THIS_OBJECT, CT_NOVALUE},
      {"inherit_list", 282, 1, 1, DEFAULT_THIS_OBJECT, CT_STRING | CT_ARRAY},
      {"trace_start", 349, 2, 2, 10, CT_NOVALUE},
      {"shadow", 275, 2, 2, 1, CT_OBJECT},
      {"call_other", 145, 2, -1, DEFAULT_NONE, CT_MIXED},
      {"clone_object", 151, 1, -1, DEFAULT_NONE, CT_OBJECT},
      {"replace_string", 196, 3, -1, DEFAULT_NONE, CT_STRING},
      {"explode", 160, 2, 2, DEFAULT_NONE, CT_STRING | CT_ARRAY},
  };
  for (const auto &c : cases) {
    const keyword_t *k = find_predef(c.word);
    ASSERT_NE(k, nullptr) << c.word;
    EXPECT_EQ(k->token, c.token) << c.word;
    EXPECT_EQ(k->min_args, c.min) << c.word;
    EXPECT_EQ(k->max_args, c.max) << c.word;
    EXPECT_EQ(k->Default, c.def) << c.word;
    EXPECT_EQ(k->ret_type, c.ret) << c.word;
  }
  // The instruction row stays the efun's own whatever its aliases carry.
  EXPECT_STREQ(instrs[153].name, "this_player");
  EXPECT_EQ(instrs[153].Default, 0);
  EXPECT_EQ(instrs[329].min_arg, 1);
  EXPECT_EQ(instrs[329].max_arg, 1);
  // DEFAULT_NONE is the Default of set_eval_limit, so none of the three aliases has overwritten
  // the row.
  EXPECT_EQ(instrs[329].Default, DEFAULT_NONE);
  // Run-time masks of the fixed-form checks.
  EXPECT_EQ(instrs[EFUN_sizeof].type[0], static_cast<int16_t>(INSTR_T_ANY));
  EXPECT_EQ(instrs[EFUN_member_array].type[1], 0x8 | 0x4);
  EXPECT_EQ(instrs[EFUN_file_name].type[0], 0x10);
}

TEST(Instrs, BaseOpcodeRows) {
  init_instrs();
  struct {
    int op;
    const char *name;
    uint16_t ret;
  } cases[] = {
      {F_POP_VALUE, "pop", 0xFFFF},
      {F_PUSH, "F_PUSH", INSTR_T_ANY},
      {F_SHORT_INT, "F_SHORT_INT", INSTR_T_ANY},
      {F_CALL_FUNCTION_BY_ADDRESS, "F_CALL_FUNCTION_BY_ADDRESS", INSTR_T_ANY},
      {F_ADD, "+", INSTR_T_ANY},
      {F_MULTIPLY, "*", 0xA2},
      {F_SUBTRACT, "subtract", 0x8A},
      {F_NULLISH_EQ, "?\?=", 0xFFFF},
      {F_INDEX_LVALUE, "index_lvalue", 0x401},
      {F_NE_RANGE, "ne_range", 0x10C},
      {F_MAKE_REF, "make_ref", 0x4000},
      {F_TYPE_CHECK, "F_TYPE_CHECK", INSTR_T_ANY},
      {0, "INVALID OPCODE", INSTR_T_ANY},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(instrs[c.op].name, c.name) << c.op;
    EXPECT_EQ(instrs[c.op].ret_type, c.ret) << c.name;
  }
  // Base opcodes carry no argument counts or type masks, unlike the efun rows from EFUN_BASE up.
  for (int op = 0; op < NUM_BASE_OPCODES; op++) {
    EXPECT_EQ(instrs[op].min_arg, 0);
    EXPECT_EQ(instrs[op].max_arg, 0);
    for (int t : instrs[op].type) EXPECT_EQ(t, 0);
  }
}

TEST(Instrs, QueryInstrName) {
  init_instrs();
  struct {
    int instr;
    const char *name;
  } cases[] = {
      {145, "call_other"}, {156, "sizeof"},       {45, "F_CALL_FUNCTION_BY_ADDRESS"},
      {108, "+"},          {8, "F_SHORT_INT"},    {600, "op600"},
      {-1, "op_invalid"},  {1024, "op_invalid"},  {151, "new"},
  };
  // Rows 145 and 151 are named "_call_other" and "_new", yet the query gives the names without the
  // underscore. 600, above the last efun, gets a name made from its number, while -1 and 1024 give
  // op_invalid.
  for (const auto &c : cases) EXPECT_STREQ(query_instr_name(c.instr), c.name) << c.instr;
}
