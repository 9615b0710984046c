// The identifier table: one entry per name the compiler knows (reserved
// words, efuns, simulated efuns, and the names of the program being
// compiled).  Permanent entries live for the process; per-compile entries are
// dropped in one sweep by free_unused_identifiers.
#pragma once

#include <cstdint>

struct defined_name_t {  // each -1 when the name has no such meaning
  int16_t local_num;
  int32_t global_num;  // global slots go to 65535
  int16_t efun_num;    // row of predefs
  int16_t function_num;  // definitions stop at 32767 (next_function_def_number)
  int16_t simul_num;
  int16_t class_num;
};

struct ident_hash_elem_t {
  const char *name;  // not owned
  // 0 for a per-compile entry; permanent entries carry IHE_* flags in bits
  // 12-15, a reserved word its parser token in bits 0-11 (negative = reserved).
  int16_t token;
  // Reserved word: the parser value; otherwise the number of meanings in dn.
  uint16_t sem_value;
  ident_hash_elem_t *next;        // bucket's circular chain
  ident_hash_elem_t *next_dirty;  // link of ident_dirty_list
  defined_name_t dn;
};

enum : uint16_t {
  IHE_RESWORD = 0x8000,
  IHE_EFUN = 0x4000,
  IHE_SIMUL = 0x2000,
  IHE_ORIG_SIMUL = 0x1000,  // simulated efun the current object no longer has
  IHE_PERMANENT = 0xF000,
  IHE_TOKEN_MASK = 0x0FFF,
};

constexpr int IDENT_HASH_SIZE = 1024;

// Row numbers in predefs of the hidden efuns behind operators.
extern int arrow_efun, evaluate_efun, this_efun, to_int_efun, to_float_efun, to_buffer_efun,
    new_efun;

// Start-up, once, after the instruction table is built.
void init_identifier_table();
// The entry that gives name a token or a meaning, or null.
ident_hash_elem_t *lookup_ident(const char *name);
// flags 1: name outlives the compile (kept by pointer); else it is copied.
ident_hash_elem_t *find_or_add_ident(const char *name, int flags);
// The permanent entry for name; name must live as long as the table.
ident_hash_elem_t *find_or_add_perm_ident(const char *name);
// Ends a compile's use of the table.
void free_unused_identifiers();
// Bucket of a name (MurmurHash64A, low 10 bits).
unsigned ident_hash_bucket(const char *name);
// For tests: the bucket's current entry point.
ident_hash_elem_t *ident_bucket_entry(unsigned bucket);
