// Bytecode emission: the write position in the code area, packed pushes,
// forward branches and their back-patching, operand limits and the line
// records of the code written.
#pragma once

#include <cstdint>

// Element kinds of an F_PUSH run (top two bits of each element byte).
enum : int {
  PUSH_KIND_STRING = 0x00,
  PUSH_KIND_NUMBER = 0x40,
  PUSH_KIND_GLOBAL = 0x80,
  PUSH_KIND_LOCAL = 0xC0,
};

extern int line_being_generated;

// Start of a compile: empty code, no open push run or branches, line 0.
void icode_reset();
// Bytes of code written so far.
int code_size();

void ins_byte(int b);
void ins_short(int s);
void ins_int(int64_t i);
void ins_real(double d);
// Operands the bytecode holds in 8 or 16 bits: a value beyond the range is a
// compile error naming the limit (what), never a wrapped operand.
void ins_u8_operand(int64_t value, const char *what);
void ins_u16_operand(int64_t value, const char *what);

// Ends an open F_PUSH run; done before every other instruction.
void close_push_run();
// Emits a small push, packing consecutive ones into F_PUSH runs; 0 when the
// caller must emit the push in its ordinary form.
int try_to_push(int kind, int value);
// The local count of every frame that runs the code generated from here on
// (what a push of a local must stay below); answers the previous one.
int set_push_local_limit(int limit);
// Whether every push emitted since icode_reset read a local below its limit
// and a string below num_strings: the program then needs no run-time test
// of its packed push operands.
bool pushes_within(int num_strings);

// Emits opcode and an offset field to be filled by i_update_forward_branch.
void i_generate_forward_branch(int opcode);
// Points the newest open forward branch at the current position.
void i_update_forward_branch(const char *what);
// Makes the offset field at offset the newest open forward branch.
void push_forward_branch(int offset);
// Writes value as u16 at offset; above 0xFFFF it is a compile error.
void upd_short(int offset, int64_t value, const char *what);
// Writes a backward offset to target at the current position.
void ins_backward_offset(int target, const char *what);

// Records the code written since the last call against the line being
// generated and makes line current; -1 flushes at the end of a compile.
void switch_to_line(int line);
