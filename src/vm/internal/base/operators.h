// Arithmetic, bitwise, string, unary and compound-assignment operators, and
// the indexing and member opcodes.  Binary operators take the left operand
// below the right one and leave the result in the left operand's slot;
// compound assignments take the right value below an lvalue.
//
// The interpreter loop handles int-with-int inline and calls these for the
// rest.
#pragma once

#include <cstdint>

struct svalue_t;

// Binary operators (opcode F_ADD ... F_RSH).
void f_add();
void f_subtract();
void f_multiply();
void f_divide();
void f_mod();
void f_and();
void f_or();
void f_xor();
void f_lsh();
void f_rsh();

// Unary operators on the top value.
void f_not();
void f_negate();
void f_compl();

// Compound assignments; `instruction` is the opcode (F_ADD_EQ or
// F_VOID_ADD_EQ for +=, whose void form leaves no result).
void f_add_eq(int instruction);
void f_sub_eq();
void f_mult_eq();
void f_div_eq();
void f_mod_eq();
void f_and_eq();
void f_or_eq();
void f_xor_eq();
void f_lsh_eq();
void f_rsh_eq();

// ++ and -- through the lvalue on top: F_INC, F_DEC, F_PRE_INC, F_POST_INC,
// F_PRE_DEC, F_POST_DEC.
void f_inc_dec(int instruction);

// x[i] and x[<i] (index below the container, result replaces both).
void f_index();
void f_rindex();

// Class and mapping members (operand already read).
void f_member(int m);
void f_member_lvalue(int m);
void f_map_member(int s, int instruction);
void f_map_member_lvalue(int s);
void f_map_index_optional();

// Assignment through the lvalue on top (value below it): F_ASSIGN leaves v,
// F_VOID_ASSIGN leaves nothing.  F_ASSIGN_VALUE has the lvalue below v.
void f_assign();
void f_void_assign();
void f_assign_value();
