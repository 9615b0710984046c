/*
 * Builds the instruction table `instrs` in three passes whose order matters. Base opcodes first
 * get a default name and an open result mask, then efun definitions from `predefs` fill their own
 * rows, and finally a local table of display names and masks overwrites the rows it lists. Along
 * the way the alias rows of `predefs` lose their marker bit, so the input table is changed as well
 * as the output. That change cannot be repeated, and a static flag limits the work to one run per
 * process.
 */
#include "compiler/internal/compiler_utils.h"

#include <iterator>

#include "vm/internal/base/instrs.h"
#include "vm/internal/simulate.h"

namespace {

// Display names and result masks (run-time type bits) of the base opcodes
// whose names differ from their opcode names.
struct opcode_display {
  int opcode;
  // A bit mask, so an opcode with several possible results ORs their bits. F_NUMBER has 0x2 and
  // F_REAL 0x80, so F_DIVIDE, which can give either, has 0x82.
  uint16_t ret_type;
  const char *name;
};

// Marks an opcode that has no result mask of its own; being all sixteen bits set, it must be
// compared as a whole and not tested bit by bit.
constexpr uint16_t NO_RESULT = 0xFFFF;

constexpr opcode_display opcode_displays[] = {
    {F_POP_VALUE, NO_RESULT, "pop"},
    {F_BRANCH_NE, NO_RESULT, "branch_ne"},
    {F_BRANCH_GE, NO_RESULT, "branch_ge"},
    {F_BRANCH_LE, NO_RESULT, "branch_le"},
    {F_BRANCH_EQ, NO_RESULT, "branch_eq"},
    {F_BRANCH_WHEN_ZERO, NO_RESULT, "branch_when_zero"},
    {F_BRANCH_WHEN_NON_ZERO, NO_RESULT, "branch_when_non_zero"},
    {F_BRANCH, NO_RESULT, "branch"},
    {F_BBRANCH_WHEN_ZERO, NO_RESULT, "bbranch_when_zero"},
    {F_BBRANCH_WHEN_NON_ZERO, NO_RESULT, "bbranch_when_non_zero"},
    {F_BBRANCH, NO_RESULT, "bbranch"},
    {F_BBRANCH_LT, NO_RESULT, "bbranch_lt"},
    {F_FOREACH, NO_RESULT, "foreach"},
    {F_NEXT_FOREACH, NO_RESULT, "next_foreach"},
    {F_EXIT_FOREACH, NO_RESULT, "exit_foreach"},
    {F_LOOP_COND_LOCAL, NO_RESULT, "loop_cond_local"},
    {F_LOOP_COND_NUMBER, NO_RESULT, "loop_cond_number"},
    {F_LOOP_INCR, NO_RESULT, "loop_incr"},
    {F_WHILE_DEC, NO_RESULT, "while_dec"},
    {F_LOR, NO_RESULT, "||"},
    {F_LAND, NO_RESULT, "&&"},
    {F_NULLISH, NO_RESULT, "??"},
    {F_END_CATCH, NO_RESULT, "end_catch"},
    {F_TIME_EXPRESSION, NO_RESULT, "time_expression"},
    {F_SWITCH, NO_RESULT, "switch"},
    {F_RETURN, NO_RESULT, "return"},
    {F_RETURN_ZERO, NO_RESULT, "return_zero"},
    {F_INC, NO_RESULT, "inc(x)"},
    {F_DEC, NO_RESULT, "dec(x)"},
    {F_LOR_EQ, NO_RESULT, "||="},
    {F_LAND_EQ, NO_RESULT, "&&="},
    {F_NULLISH_EQ, NO_RESULT, "?\?="},
    {F_ASSIGN_VALUE, NO_RESULT, "assign_value"},
    {F_EXPAND_VARARGS, NO_RESULT, "expand_varargs"},

    {F_NUMBER, 0x2, "number"},
    {F_BYTE, 0x2, "byte"},
    {F_NBYTE, 0x2, "-byte"},
    {F_CONST0, 0x2, "const0"},
    {F_CONST1, 0x2, "const1"},
    {F_END_TIME_EXPRESSION, 0x2, "end_time_expression"},
    {F_EQ, 0x2, "=="},
    {F_NE, 0x2, "!="},
    {F_LE, 0x2, "<="},
    {F_LT, 0x2, "<"},
    {F_GE, 0x2, ">="},
    {F_GT, 0x2, ">"},
    {F_AND_EQ, 0x2, "&="},
    {F_OR_EQ, 0x2, "|="},
    {F_XOR_EQ, 0x2, "^="},
    {F_LSH_EQ, 0x2, "<<="},
    {F_RSH_EQ, 0x2, ">>="},
    {F_MOD_EQ, 0x2, "%="},
    {F_VOID_ADD_EQ, 0x2, "(void)+="},
    {F_VOID_ASSIGN, 0x2, "(void)assign"},
    {F_VOID_ASSIGN_LOCAL, 0x2, "(void)assign_local"},
    {F_MOD, 0x2, "%"},
    {F_XOR, 0x2, "^"},
    {F_LSH, 0x2, "<<"},
    {F_RSH, 0x2, ">>"},
    {F_NOT, 0x2, "!"},
    {F_COMPL, 0x2, "~"},
    {F_SSCANF, 0x2, "sscanf"},
    {F_PARSE_COMMAND, 0x2, "parse_command"},

    {F_REAL, 0x80, "real"},
    {F_STRING, 0x4, "string"},
    {F_SHORT_STRING, 0x4, "short_string"},
    {F_AGGREGATE, 0x8, "aggregate"},
    {F_AGGREGATE_ASSOC, 0x20, "aggregate_assoc"},

    {F_PRE_INC, 0x82, "++x"},
    {F_POST_INC, 0x82, "x++"},
    {F_PRE_DEC, 0x82, "--x"},
    {F_POST_DEC, 0x82, "x--"},
    {F_DIV_EQ, 0x82, "/="},
    {F_DIVIDE, 0x82, "/"},
    {F_NEGATE, 0x82, "-"},
    {F_MULT_EQ, 0xA2, "*="},
    {F_MULTIPLY, 0xA2, "*"},
    {F_SUBTRACT, 0x8A, "subtract"},
    {F_AND, 0xA, "&"},
    {F_OR, 0xA, "|"},
    {F_MAKE_REF, 0x4000, "make_ref"},

    {F_LOCAL_LVALUE, 0x1, "local_lvalue"},
    {F_REF_LVALUE, 0x1, "ref_lvalue"},
    {F_GLOBAL_LVALUE, 0x1, "global_lvalue"},
    {F_MEMBER_LVALUE, 0x1, "member_lvalue"},
    {F_INDEX_LVALUE, 0x401, "index_lvalue"},
    {F_RINDEX_LVALUE, 0x401, "rindex_lvalue"},
    {F_NN_RANGE_LVALUE, 0x800, "nn_range_lvalue"},
    {F_RN_RANGE_LVALUE, 0x800, "rn_range_lvalue"},
    {F_RR_RANGE_LVALUE, 0x800, "rr_range_lvalue"},
    {F_NR_RANGE_LVALUE, 0x800, "nr_range_lvalue"},
    {F_NN_RANGE, 0x10C, "nn_range"},
    {F_RN_RANGE, 0x10C, "rn_range"},
    {F_RR_RANGE, 0x10C, "rr_range"},
    {F_NR_RANGE, 0x10C, "nr_range"},
    {F_NE_RANGE, 0x10C, "ne_range"},
    {F_RE_RANGE, 0x10C, "re_range"},
    {F_FUNCTION_CONSTRUCTOR, 0x40, "(::)"},

    {F_CATCH, INSTR_T_ANY, "catch"},
    {F_CALL_FUNCTION_BY_ADDRESS, INSTR_T_ANY, "F_CALL_FUNCTION_BY_ADDRESS"},
    {F_CALL_INHERITED, INSTR_T_ANY, "call_inherited"},
    {F_TRANSFER_LOCAL, INSTR_T_ANY, "transfer_local"},
    {F_KILL_REFS, INSTR_T_ANY, "kill_refs"},
    {F_LOCAL, INSTR_T_ANY, "local"},
    {F_REF, INSTR_T_ANY, "ref"},
    {F_GLOBAL, INSTR_T_ANY, "global"},
    {F_MEMBER, INSTR_T_ANY, "member"},
    {F_INDEX, INSTR_T_ANY, "index"},
    {F_RINDEX, INSTR_T_ANY, "rindex"},
    {F_ADD_EQ, INSTR_T_ANY, "+="},
    {F_SUB_EQ, INSTR_T_ANY, "-="},
    {F_ASSIGN, INSTR_T_ANY, "assign"},
    {F_ADD, INSTR_T_ANY, "+"},
    {F_SIMUL_EFUN, INSTR_T_ANY, "simul_efun"},
    {F_NEW_CLASS, INSTR_T_ANY, "new_class"},
    {F_NEW_EMPTY_CLASS, INSTR_T_ANY, "new_empty_class"},
};
// Adding or removing a row must change this count too. It catches a lost row, but not a duplicated
// opcode or a wrong mask.
static_assert(std::size(opcode_displays) == 116);

}  // namespace

void init_instrs() {
  // Alias rows are recognised by a bit this clears, so a second run would take
  // them for efuns and overwrite their efuns' rows.
  static bool done = false;
  if (done) return;
  done = true;

  // Opcodes without a row in opcode_displays keep these values, so their result stays
  // unrestricted.
  for (int op = 0; op < NUM_BASE_OPCODES; op++) {
    instrs[op].name = operator_names[op];
    instrs[op].ret_type = INSTR_T_ANY;
  }

  // Taken by reference because the alias bit is cleared in the table itself, not in a copy.
  for (keyword_t &k : predefs) {
    if (k.token & EFUN_ALIAS_BIT) {
      // The alias keeps its own counts and Default for the compiler; the
      // instruction row is always the aliased efun's.
      k.token &= ~EFUN_ALIAS_BIT;
      // Leaving here keeps an alias's name and argument counts out of the row that its token now
      // shares with the real efun.
      continue;
    }
    // The token is used directly as an index, so the highest one accepted is MAX_INSTRS - 1.
    if (k.token >= MAX_INSTRS) fatal("init_instrs: efun token %u out of instrs[] bounds", k.token);
    instr_t &row = instrs[k.token];
    row.name = k.word;
    row.max_arg = k.max_args;
    row.min_arg = k.min_args;
    // The row keeps argument types in 16 bits; a type code outside the int16_t range would not
    // survive the cast.
    row.type[0] = static_cast<int16_t>(k.arg_type1);
    row.type[1] = static_cast<int16_t>(k.arg_type2);
    row.type[2] = static_cast<int16_t>(k.arg_type3);
    row.type[3] = static_cast<int16_t>(k.arg_type4);
    row.Default = k.Default;
    row.ret_type = k.ret_type;
    row.arg_index = k.arg_index;
  }

  // Must come after the first loop, which would otherwise reset these rows. F_DIVIDE, for example,
  // starts with its operator_names entry and INSTR_T_ANY and ends as "/" with 0x82. Only the name
  // and mask are replaced; argument counts and types stay as they were.
  for (const opcode_display &d : opcode_displays) {
    instrs[d.opcode].name = d.name;
    instrs[d.opcode].ret_type = d.ret_type;
  }
}
