#include "vm/internal/base/apply_cache.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/internal/stralloc.h"
#include "base/internal/tracing.h"
#include "vm/internal/base/program.h"

// Keyed by the shared-string pointer of the name: function names are shared
// strings, so equal names have equal pointers.  Open addressing with linear
// probing over a power-of-two array at most half full: a lookup is one
// multiply, a shift and usually one compare, with no division and no chain
// to follow.  The table never changes once built, so it needs no deletion.
// Visibility, flags and row of each function are copied into its entry,
// which is safe for the same reason: a program's tables are fixed once
// compiled.

uint64_t apply_cache_items = 0;
uint64_t apply_cache_lookups = 0;
uint64_t apply_cache_hits = 0;

namespace {

// Definitions an object of prog can see by name, counting a name once for
// every program that defines it: an upper bound on the table's entries.
uint64_t count_definitions(const program_t *prog) {
  uint64_t n = prog->num_functions_defined;
  for (int j = 0; j < prog->num_inherited; j++) n += count_definitions(prog->inherit[j].prog);
  return n;
}

// Adds the entry unless its name is already a key (the first one wins).
void insert(apply_lookup_table_t *table, const char *key, const lookup_entry_s &entry) {
  for (uint32_t i = apply_home_slot(table, key);; i = (i + 1) & table->mask) {
    apply_slot_t &slot = table->slots[i];
    if (slot.key == key) return;
    if (!slot.key) {
      slot.key = key;
      slot.entry = entry;
      table->count++;
      return;
    }
  }
}

// Adds prog's own definitions, then those of its inherits from the last to
// the first; the first entry for a name wins.  Offsets wrap at 16 bits as
// the entries hold them.  owner is the program the table is for.
void fill_table(apply_lookup_table_t *table, const program_t *owner, program_t *prog,
                uint16_t foff, uint16_t voff) {
  for (int i = 0; i < prog->num_functions_defined; i++) {
    uint16_t flags = prog->function_flags[prog->last_inherited + i];
    if ((flags & 0xFF) & (FUNC_UNDEFINED | FUNC_PROTOTYPE)) continue;
    function_t *funp = &prog->function_table[i];
    uint16_t runtime_index = static_cast<uint16_t>(foff + prog->last_inherited + i);
    uint16_t visibility = owner->function_flags[runtime_index] &
                          (DECL_HIDDEN | DECL_PRIVATE | DECL_PROTECTED | DECL_PUBLIC);
    bool fills_defaults = !(flags & FUNC_ELLIPSIS) && funp->min_arg != funp->num_arg;
    insert(table, funp->funcname,
           lookup_entry_s{prog, funp, foff, voff, runtime_index, visibility, flags,
                          static_cast<uint16_t>(i), fills_defaults});
  }
  for (int j = prog->num_inherited - 1; j >= 0; j--) {
    const inherit_t &inh = prog->inherit[j];
    fill_table(table, owner, inh.prog, static_cast<uint16_t>(foff + inh.function_index_offset),
               static_cast<uint16_t>(voff + inh.variable_index_offset));
  }
}

apply_lookup_table_t *build_table(program_t *prog) {
  auto *table = new apply_lookup_table_t;
  // At least twice the possible entries keeps every probe sequence short and
  // guarantees an empty slot to stop at.
  uint64_t want = 2 * count_definitions(prog) + 1;
  int bits = 3;
  while ((uint64_t{1} << bits) < want) bits++;
  table->slots = new apply_slot_t[size_t{1} << bits]();
  table->mask = static_cast<uint32_t>((uint64_t{1} << bits) - 1);
  table->shift = 64 - bits;
  table->count = 0;
  fill_table(table, prog, prog, 0, 0);
  return table;
}

}  // namespace

apply_lookup_table_t *apply_lookup_table_of(program_t *prog) {
  if (!prog->apply_lookup_table) {
    prog->apply_lookup_table = build_table(prog);
    apply_cache_items += prog->apply_lookup_table->count;
  }
  return prog->apply_lookup_table;
}

function_t *find_func_entry(const program_t *prog, int index, const program_t **owner) {
  uint16_t flags = prog->function_flags[index];
  if (flags & FUNC_ALIAS) {
    index = flags & 0x7FFF;
    flags = prog->function_flags[index];
  }
  while (flags & FUNC_INHERITED) {
    // The last inherit whose first slot is not above index.
    int low = 0, high = prog->num_inherited - 1;
    while (low < high) {
      int mid = (low + high + 1) / 2;
      if (prog->inherit[mid].function_index_offset > index) {
        high = mid - 1;
      } else {
        low = mid;
      }
    }
    index -= prog->inherit[low].function_index_offset;
    prog = prog->inherit[low].prog;
    flags = prog->function_flags[index];
  }
  if (owner) *owner = prog;
  return &prog->function_table[index - prog->last_inherited];
}

const char *variable_name(const program_t *prog, int idx) {
  while (prog->num_inherited) {
    int row = prog->num_inherited - 1;
    const inherit_t *last = &prog->inherit[row];
    int own_start = last->variable_index_offset + last->prog->num_variables_total;
    if (idx >= own_start) return prog->variable_table[idx - own_start];
    while (row > 0 && prog->inherit[row].variable_index_offset > idx) row--;
    idx -= prog->inherit[row].variable_index_offset;
    prog = prog->inherit[row].prog;
  }
  return prog->variable_table[idx];
}

// Finds the key of funcname; a name that was never interned cannot name a
// function.
template <bool kSharedName>
static inline const lookup_entry_s *lookup(const char *funcname, program_t *prog) {
  const char *key = kSharedName ? funcname : findstring(funcname);
  if (!key) return nullptr;
  return apply_table_probe(apply_lookup_table_of(prog), key);
}

// The lookup inside a trace scope, out of line so that the untraced lookup
// carries no scope object.
template <bool kSharedName>
[[gnu::noinline]] static const lookup_entry_s *lookup_traced(const char *funcname,
                                                             program_t *prog) {
  ScopedTracer tracer("Apply Cache Lookup", EventCategory::APPLY_CACHE_LOOKUP,
                      [funcname] { return nlohmann::json{{"name", funcname}}; });
  return lookup<kSharedName>(funcname, prog);
}

lookup_entry_s apply_cache_lookup(const char *funcname, program_t *prog) {
  const lookup_entry_s *e = Tracer::enabled() ? lookup_traced<false>(funcname, prog)
                                              : lookup<false>(funcname, prog);
  return e ? *e : lookup_entry_s{};
}

lookup_entry_s apply_cache_lookup_shared(const char *funcname, program_t *prog) {
  const lookup_entry_s *e = apply_cache_entry_shared(funcname, prog);
  return e ? *e : lookup_entry_s{};
}

const lookup_entry_s *apply_cache_entry_shared(const char *funcname, program_t *prog) {
  if (Tracer::enabled()) [[unlikely]]
    return lookup_traced<true>(funcname, prog);
  return lookup<true>(funcname, prog);
}

void free_apply_lookup_table(program_t *prog) {
  if (!prog->apply_lookup_table) return;
  apply_cache_items -= prog->apply_lookup_table->count;
  delete prog->apply_lookup_table;
  prog->apply_lookup_table = nullptr;
}
