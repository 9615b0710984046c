#include "vm/internal/base/apply_cache.h"

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/internal/stralloc.h"
#include "base/internal/tracing.h"
#include "vm/internal/base/program.h"

// Keyed by the shared-string pointer of the name: function names are shared
// strings, so equal names have equal pointers.
struct apply_lookup_table_t {
  std::unordered_map<const char *, lookup_entry_s> entries;
};

uint64_t apply_cache_items = 0;
uint64_t apply_cache_lookups = 0;
uint64_t apply_cache_hits = 0;

namespace {

// Adds prog's own definitions, then those of its inherits from the last to
// the first; the first entry for a name wins.  Offsets wrap at 16 bits as
// the entries hold them.
void fill_table(apply_lookup_table_t *table, program_t *prog, uint16_t foff, uint16_t voff) {
  for (int i = 0; i < prog->num_functions_defined; i++) {
    uint16_t flags = prog->function_flags[prog->last_inherited + i];
    if ((flags & 0xFF) & (FUNC_UNDEFINED | FUNC_PROTOTYPE)) continue;
    function_t *funp = &prog->function_table[i];
    uint16_t runtime_index = static_cast<uint16_t>(foff + prog->last_inherited + i);
    table->entries.try_emplace(funp->funcname,
                               lookup_entry_s{prog, funp, foff, voff, runtime_index});
  }
  for (int j = prog->num_inherited - 1; j >= 0; j--) {
    const inherit_t &inh = prog->inherit[j];
    fill_table(table, inh.prog, static_cast<uint16_t>(foff + inh.function_index_offset),
               static_cast<uint16_t>(voff + inh.variable_index_offset));
  }
}

}  // namespace

function_t *find_func_entry(const program_t *prog, int index) {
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

lookup_entry_s apply_cache_lookup(const char *funcname, program_t *prog) {
  ScopedTracer tracer("Apply Cache Lookup", EventCategory::APPLY_CACHE_LOOKUP,
                      [funcname] { return nlohmann::json{{"name", funcname}}; });

  // A name that was never interned cannot name a function.
  const char *key = findstring(funcname);
  if (!key) return {};

  if (!prog->apply_lookup_table) {
    prog->apply_lookup_table = new apply_lookup_table_t;
    fill_table(prog->apply_lookup_table, prog, 0, 0);
    apply_cache_items += prog->apply_lookup_table->entries.size();
  }

  apply_cache_lookups++;
  auto &entries = prog->apply_lookup_table->entries;
  auto it = entries.find(key);
  if (it == entries.end()) return {};
  apply_cache_hits++;
  return it->second;
}

void free_apply_lookup_table(program_t *prog) {
  if (!prog->apply_lookup_table) return;
  apply_cache_items -= prog->apply_lookup_table->entries.size();
  delete prog->apply_lookup_table;
  prog->apply_lookup_table = nullptr;
}
