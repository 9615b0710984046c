// The instruction set: the one-byte base opcodes, the efun numbers that follow
// them, and the tables shared by the compiler, the interpreter and the
// disassembler.
//
// Opcodes 0-129 are base opcodes.  Efun numbers run from 130 to 502; an efun
// number is never an opcode byte, it is the u16 operand of F_EFUN0..F_EFUNV.
// `instrs` is indexed by either kind of number and is filled by init_instrs()
// (compiler/internal/compiler_utils.h) at start-up.
#pragma once

#include <cstdint>

struct ident_hash_elem_t;

// ---------------------------------------------------------------------------
// Base opcodes, in number order (F_POP_VALUE is 1).  The list also yields the
// names in `operator_names`.
#define BASE_OPCODE_LIST(X)                                                          \
  X(F_POP_VALUE) X(F_PUSH) X(F_EFUN0) X(F_EFUN1) X(F_EFUN2) X(F_EFUN3) X(F_EFUNV)    \
  X(F_SHORT_INT) X(F_NUMBER) X(F_REAL) X(F_BYTE) X(F_NBYTE) X(F_STRING)              \
  X(F_SHORT_STRING) X(F_CONST0) X(F_CONST1) X(F_AGGREGATE) X(F_AGGREGATE_ASSOC)      \
  X(F_BRANCH_NE) X(F_BRANCH_GE) X(F_BRANCH_LE) X(F_BRANCH_EQ) X(F_BRANCH_WHEN_ZERO)  \
  X(F_BRANCH_WHEN_NON_ZERO) X(F_BRANCH) X(F_BBRANCH_WHEN_ZERO)                       \
  X(F_BBRANCH_WHEN_NON_ZERO) X(F_BBRANCH) X(F_BBRANCH_LT) X(F_FOREACH)               \
  X(F_NEXT_FOREACH) X(F_EXIT_FOREACH) X(F_LOOP_COND_LOCAL) X(F_LOOP_COND_NUMBER)     \
  X(F_LOOP_INCR) X(F_WHILE_DEC) X(F_LOR) X(F_LAND) X(F_NULLISH) X(F_CATCH)           \
  X(F_END_CATCH) X(F_TIME_EXPRESSION) X(F_END_TIME_EXPRESSION) X(F_SWITCH)           \
  X(F_CALL_FUNCTION_BY_ADDRESS) X(F_CALL_INHERITED) X(F_RETURN) X(F_RETURN_ZERO)     \
  X(F_EQ) X(F_NE) X(F_LE) X(F_LT) X(F_GE) X(F_GT) X(F_INC) X(F_DEC) X(F_PRE_INC)     \
  X(F_POST_INC) X(F_PRE_DEC) X(F_POST_DEC) X(F_TRANSFER_LOCAL) X(F_MAKE_REF)         \
  X(F_KILL_REFS) X(F_LOCAL) X(F_LOCAL_LVALUE) X(F_REF) X(F_REF_LVALUE) X(F_GLOBAL)   \
  X(F_GLOBAL_LVALUE) X(F_MEMBER) X(F_MEMBER_LVALUE) X(F_MAP_MEMBER)                  \
  X(F_MAP_MEMBER_LVALUE) X(F_MAP_MEMBER_OPTIONAL) X(F_MAP_INDEX_OPTIONAL) X(F_INDEX) \
  X(F_INDEX_LVALUE) X(F_RINDEX) X(F_RINDEX_LVALUE) X(F_NN_RANGE)                     \
  X(F_NN_RANGE_LVALUE) X(F_RN_RANGE) X(F_RN_RANGE_LVALUE) X(F_RR_RANGE)              \
  X(F_RR_RANGE_LVALUE) X(F_NR_RANGE) X(F_NR_RANGE_LVALUE) X(F_NE_RANGE)              \
  X(F_RE_RANGE) X(F_ADD_EQ) X(F_SUB_EQ) X(F_AND_EQ) X(F_OR_EQ) X(F_XOR_EQ)           \
  X(F_LSH_EQ) X(F_RSH_EQ) X(F_MULT_EQ) X(F_DIV_EQ) X(F_MOD_EQ) X(F_ASSIGN)           \
  X(F_LOR_EQ) X(F_LAND_EQ) X(F_NULLISH_EQ) X(F_ASSIGN_VALUE) X(F_VOID_ADD_EQ)        \
  X(F_VOID_ASSIGN) X(F_VOID_ASSIGN_LOCAL) X(F_ADD) X(F_SUBTRACT) X(F_MULTIPLY)       \
  X(F_DIVIDE) X(F_MOD) X(F_AND) X(F_OR) X(F_XOR) X(F_LSH) X(F_RSH) X(F_NOT)          \
  X(F_NEGATE) X(F_COMPL) X(F_TEMPLATE_COERCE) X(F_FUNCTION_CONSTRUCTOR)              \
  X(F_SIMUL_EFUN) X(F_SSCANF) X(F_PARSE_COMMAND) X(F_NEW_CLASS)                      \
  X(F_NEW_EMPTY_CLASS) X(F_EXPAND_VARARGS) X(F_TYPE_CHECK)

enum base_opcode : int {
  F_INVALID_OPCODE = 0,  // never emitted
#define INSTRS_ENUM_OPCODE(name) name,
  BASE_OPCODE_LIST(INSTRS_ENUM_OPCODE)
#undef INSTRS_ENUM_OPCODE
  NUM_BASE_OPCODES  // 130
};
static_assert(F_TYPE_CHECK == 129 && F_CALL_FUNCTION_BY_ADDRESS == 45 && F_ADD == 108);

// Efun numbers: EFUN_<lpc name> (EFUN__call_other, EFUN_sizeof, ...), generated
// from the efun data file.
enum efun_number : int {
#define EFUN(num, name, ...) EFUN_##name = num,
#include "vm/internal/efun_defs.h"
};

constexpr int EFUN_BASE = 130;       // first efun number
constexpr int NUM_EFUNS = 373;       // efuns 130..502
constexpr int LAST_EFUN = EFUN_BASE + NUM_EFUNS - 1;
constexpr int NUM_ALIASES = 22;
constexpr int NUM_PREDEFS = NUM_EFUNS + NUM_ALIASES;  // rows of predefs
constexpr int MAX_INSTRS = 1024;     // rows of instrs
static_assert(EFUN_angle == LAST_EFUN && EFUN_sizeof == 156 && EFUN__call_other == 145);

// Bit of keyword_t::token that marks an alias row until init_instrs clears it.
constexpr uint16_t EFUN_ALIAS_BIT = 0x400;

// Values of `Default`: what the compiler supplies for an omitted last argument.
constexpr int16_t DEFAULT_NONE = 255;         // nothing
constexpr int16_t DEFAULT_THIS_OBJECT = 254;  // a call of this_object()
                                              // any other value: that number

// Run-time mask that admits every value type (including references).  Used
// as the result mask of base opcodes and for efun arguments that take any
// value.
constexpr uint16_t INSTR_T_ANY = 0x43FE;

// Compile-time type codes used by the efun tables (the compiler owns the full
// set and its names).
enum efun_ctype : uint16_t {
  CT_UNKNOWN = 0,
  CT_MIXED = 1,
  CT_NOVALUE = 2,  // result of an efun that returns nothing
  CT_VOID = 3,
  CT_INT = 4,
  CT_STRING = 5,
  CT_OBJECT = 6,
  CT_MAPPING = 7,
  CT_FUNCTION = 8,
  CT_FLOAT = 9,
  CT_BUFFER = 10,
  CT_CLASS = 0x80,   // + class number
  CT_ARRAY = 0x8000  // ORed with the element code
};

// ---------------------------------------------------------------------------
// One row of `instrs`.
struct instr_t {
  int16_t max_arg;   // most arguments; -1 for any number; 0 for base opcodes
  int16_t min_arg;   // fewest arguments
  int16_t type[4];   // run-time type bits allowed for arguments 1-4
  int16_t Default;   // DEFAULT_NONE, DEFAULT_THIS_OBJECT or a number
  uint16_t ret_type; // efun: compile-time code of its result;
                     // base opcode: run-time type bits of its result
  const char *name;  // display name; efuns keep a leading '_'
  int arg_index;     // start of the argument lists in efun_arg_types/etypes
};

// One efun definition (`predefs`) or reserved word (the scanner's table).
// The first four fields share the layout of ident_hash_elem_t.
struct keyword_t {
  const char *word;         // LPC name
  uint16_t token;           // efun: its number (EFUN_ALIAS_BIT on alias rows
                            // until init_instrs); reserved word: parser token
  uint16_t sem_value;       // reserved word: value handed to the parser; efun: 0
  ident_hash_elem_t *next;  // chain link while the row is in the identifier table
  int16_t min_args;         // counts an argument the compiler fills from Default
  int16_t max_args;         // -1 for any number
  uint16_t ret_type;        // compile-time type code of the result
  uint16_t arg_type1;       // run-time type bits accepted for arguments 1-4
  uint16_t arg_type2;
  uint16_t arg_type3;
  uint16_t arg_type4;
  int16_t arg_index;        // start of its lists in efun_arg_types/etypes
  int16_t Default;          // DEFAULT_NONE, DEFAULT_THIS_OBJECT or a number
};

// An efun entry point: arguments on the value stack, count in st_num_arg.
using efun_func_t = void (*)();

// ---------------------------------------------------------------------------
// The tables.
extern instr_t instrs[MAX_INSTRS];
extern keyword_t predefs[NUM_PREDEFS];  // 373 efun rows, then 22 alias rows
extern efun_func_t const efun_table[NUM_EFUNS];  // index: efun number - 130
extern const char *const operator_names[NUM_BASE_OPCODES];

// Argument lists of every efun from its arg_index on: one list per argument,
// each the allowed types followed by 0; after the lists of a variable-argument
// efun an empty list (a lone 0).  efun_arg_types holds compile-time codes,
// efun_arg_etypes the matching run-time type bits.
extern const int *const efun_arg_types;
extern const int *const efun_arg_etypes;
extern const int num_efun_arg_types;  // entries in each of the two tables

// Run-time type bits that match a compile-time type code: mixed admits
// everything, any array code is T_ARRAY.
constexpr int ctype_to_etype(int ctype) {
  if (ctype & CT_ARRAY) return 0x8;
  if (ctype & CT_CLASS) return 0x200;
  switch (ctype) {
    case CT_MIXED: return INSTR_T_ANY;
    case CT_INT: return 0x2;
    case CT_STRING: return 0x4;
    case CT_OBJECT: return 0x10;
    case CT_MAPPING: return 0x20;
    case CT_FUNCTION: return 0x40;
    case CT_FLOAT: return 0x80;
    case CT_BUFFER: return 0x100;
    default: return 0;
  }
}
