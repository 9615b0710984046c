// The compiled program record and the life of programs by reference count.
//
// A program_t is built by the compiler in one allocation (the record followed
// by its tables) and is immutable afterwards except for `ref`, `func_ref`,
// `apply_lookup_table` and `call_other_sites`.  Objects, inheriting programs and clones hold `ref`;
// function pointers hold `func_ref`.  The program is freed when both are 0.
#pragma once

#include <cstdint>
#include <string>

struct program_t;
struct apply_lookup_table_t;  // apply_cache.cc
struct call_other_sites_t;    // call_other_sites.cc

// Bits of a program's function_flags words (and of declaration modifiers).
enum : uint16_t {
  FUNC_INHERITED = 0x1,
  FUNC_UNDEFINED = 0x2,
  FUNC_STRICT_TYPES = 0x4,
  FUNC_PROTOTYPE = 0x8,
  FUNC_ELLIPSIS = 0x10,  // the last parameter collects the remaining arguments
  FUNC_VARARGS = 0x20,   // may be called with fewer arguments than declared
  DECL_HIDDEN = 0x100,
  DECL_PRIVATE = 0x200,
  DECL_PROTECTED = 0x400,
  DECL_PUBLIC = 0x800,
  DECL_NOMASK = 0x1000,
  DECL_NOSAVE = 0x2000,
  FUNC_ALIAS = 0x8000,  // low 15 bits: the slot it stands for
  DECL_ACCESS = 0x0F00,
};

// One function defined in a program's own file.
struct function_t {
  const char *funcname;  // shared string, owned reference
  uint16_t type;         // declared return type (compile-time code)
  uint8_t num_arg;       // declared arguments
  uint8_t min_arg;       // arguments that must be given
  uint8_t num_local;     // locals beyond the arguments
  uint32_t address;      // offset of its code in `program`
  // For min_arg <= i < num_arg: the function_table row of the hidden function
  // ("#..." name) yielding the default of argument i; other entries 0.
  uint16_t default_args_findex[16];
};

// One inherited program.
struct inherit_t {
  program_t *prog;                 // holds one reference
  uint16_t function_index_offset;  // its first runtime function slot here
  uint16_t variable_index_offset;  // its first variable among ours
  uint16_t type_mod;               // modifiers of the inherit statement
};

// One class.
struct class_def_t {
  uint16_t classname;  // index into strings
  uint16_t type;       // unused, 0
  uint16_t size;       // number of members
  uint16_t index;      // row of its first member in class_members
};

struct class_member_entry_t {
  uint16_t membername;  // index into strings
  uint16_t type;        // compile-time type of the member
};

struct program_t {
  const char *filename;     // shared string, no leading "/", owned reference
  uint16_t flags;           // unused, 0
  uint16_t last_inherited;  // runtime slots taken by inherited programs
  uint32_t ref;             // objects, inheriting programs and clones
  uint32_t func_ref;        // function pointers holding the program
  // Told apart from every other program made since start (0: made by hand,
  // never remembered); a freed program's address can come back.
  uint32_t serial;
  char *program;            // bytecode, program_size bytes
  uint8_t *line_info;       // first line record inside file_info
  uint16_t *file_info;      // line-number block, a separate allocation owned here
  int line_swap_index;      // unused, 0
  // Every packed push (F_PUSH) of the code reads a local that each frame
  // running it has and a string of the program: checked once at compile
  // time, so the interpreter tests none of them.
  bool pushes_checked;
  function_t *function_table;        // num_functions_defined rows
  uint16_t *function_flags;          // one word per runtime slot, inherited included
  class_def_t *classes;              // num_classes rows
  class_member_entry_t *class_members;
  char **strings;                    // num_strings shared strings, owned
  char **variable_table;             // names of own variables, owned
  uint16_t *variable_types;          // parallel to variable_table
  inherit_t *inherit;                // num_inherited rows, ascending offsets
  int total_size;                    // bytes of the one allocation
  uint16_t *argument_types;          // argument types when kept, else null
  uint16_t *type_start;              // per function its start there (0xFFFF none)
  uint16_t heart_beat;               // runtime index of "heart_beat" + 1, or 0
  uint16_t program_size;
  uint16_t num_classes;
  uint16_t num_functions_defined;
  uint16_t num_strings;
  uint16_t num_variables_total;      // inherited variables included
  uint16_t num_variables_defined;
  uint16_t num_inherited;
  apply_lookup_table_t *apply_lookup_table;  // built on first lookup, owned
  call_other_sites_t *call_other_sites;      // made on first call_other, owned
};

// Statistics.
extern uint64_t total_num_prog_blocks;  // raised by the compiler
extern uint64_t total_prog_block_size;

// A serial for a new program: never 0, counting up (wrapping past 0).
uint32_t next_program_serial();

// Adds one program reference.  `from` names the caller for the d_flag log.
// A count that would overflow raises an LPC error instead.
void reference_prog(program_t *prog, const char *from);
// Drops one program reference and overwrites the caller's pointer with a
// marker: 2 when references remain, 3 when only function pointers hold the
// program, 4 when it was freed.
void free_prog(program_t **progp);
// Frees a program with no references left: its names and strings, one
// reference on each inherited program, its line block, its lookup table and
// the block itself.
void deallocate_program(program_t *prog);

// "null", or the pointer and " (" file name ")".
std::string print_program_ptr(const program_t *prog);
// "null", or the pointer and " (addr: " offset in the bytecode ")".
std::string print_pc(const program_t *prog, const char *pc);
