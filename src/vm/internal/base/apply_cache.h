// Function lookup: from a runtime function index to the row that defines it,
// from a runtime variable index to its name, and from a function name to its
// definition through each program's lazily built apply lookup table.
#pragma once

#include <cstdint>

struct program_t;
struct function_t;

// One entry of a program's apply lookup table.  Null progp and funp: not
// found.
struct lookup_entry_s {
  program_t *progp;                // program that defines the function
  function_t *funp;                // its row there
  uint16_t function_index_offset;  // where progp's functions start in the looked-up program
  uint16_t variable_index_offset;  // the same for variables
  uint16_t runtime_index;          // the function's runtime index in the looked-up program
};

// Statistics.
extern uint64_t apply_cache_items;    // entries in all tables
extern uint64_t apply_cache_lookups;  // lookups that reached a table
extern uint64_t apply_cache_hits;     // of those, the ones that found the name

// The function_t row defining runtime function `index` of prog (aliases and
// inherited slots followed).  The index must be valid.
function_t *find_func_entry(const program_t *prog, int index);
// Name of runtime variable `idx` of prog.  The index must be valid.
const char *variable_name(const program_t *prog, int idx);
// Finds funcname among the functions an object of prog has (own definitions
// hide inherited ones, a later inherit hides an earlier one).  Visibility is
// the caller's to check.  Builds prog's table on first use.
lookup_entry_s apply_cache_lookup(const char *funcname, program_t *prog);
// apply_cache_lookup for a name that is itself a shared string (a name taken
// from a program or a shared string value): its address is the key as it
// stands, which spares hashing the text.
lookup_entry_s apply_cache_lookup_shared(const char *funcname, program_t *prog);
// apply_cache_lookup_shared without the copy: the entry in prog's table
// (valid as long as prog), or null when not found.
const lookup_entry_s *apply_cache_entry_shared(const char *funcname, program_t *prog);
// Frees prog's table, if built (program release).
void free_apply_lookup_table(program_t *prog);
