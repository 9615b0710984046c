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
  // Copies of what every call by name reads, so that it reads one entry.
  uint16_t visibility;             // DECL_* bits at runtime_index in the looked-up program
  uint16_t flags;                  // the function's own flags in progp
  uint16_t row;                    // funp's row in progp->function_table
  bool fills_defaults;             // not an ellipsis and has optional parameters
};

// A program's table: open addressing keyed by the shared-string pointer of
// the name (see apply_cache.cc).
struct apply_slot_t {
  const char *key;  // null: empty slot
  lookup_entry_s entry;
};
struct apply_lookup_table_t {
  apply_slot_t *slots;  // owned
  uint32_t mask;        // slot count - 1
  int shift;            // 64 - log2(slot count)
  uint32_t count;       // entries
  apply_lookup_table_t() = default;
  apply_lookup_table_t(const apply_lookup_table_t &) = delete;
  apply_lookup_table_t &operator=(const apply_lookup_table_t &) = delete;
  ~apply_lookup_table_t() { delete[] slots; }
};

// Statistics.
extern uint64_t apply_cache_items;    // entries in all tables
extern uint64_t apply_cache_lookups;  // lookups that reached a table
extern uint64_t apply_cache_hits;     // of those, the ones that found the name

// The function_t row defining runtime function `index` of prog (aliases and
// inherited slots followed); the defining program goes to *owner when given.
// The index must be valid.
function_t *find_func_entry(const program_t *prog, int index, const program_t **owner = nullptr);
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
// prog's table, built now if it has none.
apply_lookup_table_t *apply_lookup_table_of(program_t *prog);

// First slot to probe for key: Fibonacci hashing of the pointer, whose top
// bits are well mixed even though the low bits of string addresses are not.
inline uint32_t apply_home_slot(const apply_lookup_table_t *table, const char *key) {
  return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(key) * 0x9E3779B97F4A7C15ull) >>
                               table->shift);
}

// The entry for a shared-string key in a built table, or null; counted in
// the statistics.  Inline: calls by name make it on every call.
inline const lookup_entry_s *apply_table_probe(const apply_lookup_table_t *table,
                                               const char *key) {
  apply_cache_lookups++;
  for (uint32_t i = apply_home_slot(table, key);; i = (i + 1) & table->mask) {
    const apply_slot_t &slot = table->slots[i];
    if (slot.key == key) {
      apply_cache_hits++;
      return &slot.entry;
    }
    if (!slot.key) return nullptr;
  }
}
