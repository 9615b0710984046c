// The simulated-efun table: numbers handed out once per name, rows refreshed
// from each newly loaded simulated-efun object.
#include "vm/internal/simul_efun.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/internal/log.h"
#include "base/internal/stralloc.h"
#include "compiler/internal/identifiers.h"
#include "vm/internal/base/apply_cache.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/object_loader.h"
#include "vm/internal/simulate.h"

object_t *simul_efun_ob = nullptr;
function_lookup_info_t *simuls = nullptr;
int num_simul_efun = 0;

namespace {

struct simul_entry {
  const char *name;  // shared string, holds a reference
  int index;         // simulated-efun number
};

// Sorted by the address of the shared name: a lookup compares addresses.
std::vector<simul_entry> simul_names;
std::vector<function_lookup_info_t> simul_rows;
// Identifier-table entries by number; they keep their own copy of the name,
// since the table lives for the process.
std::vector<ident_hash_elem_t *> simul_idents;

constexpr int EXIT_NO_SIMUL_EFUN = -1;

// Publishes the row table through the exported pointer.
void sync_rows() {
  simuls = simul_rows.empty() ? nullptr : simul_rows.data();
  num_simul_efun = static_cast<int>(simul_rows.size());
}

// The name no longer means simulated efun `index`.
void withdraw_ident(ident_hash_elem_t *e) {
  if (e->dn.simul_num != -1 && e->sem_value) e->sem_value--;
  e->dn.simul_num = -1;
  e->token = static_cast<int16_t>((e->token & ~IHE_SIMUL) | IHE_ORIG_SIMUL);
}

void grant_ident(ident_hash_elem_t *e, int index) {
  if (e->dn.simul_num == -1) e->sem_value++;
  e->token = static_cast<int16_t>((e->token & ~IHE_ORIG_SIMUL) | IHE_SIMUL);
  e->dn.simul_num = static_cast<int16_t>(index);
}

// The permanent identifier entry of name; a new entry keeps a copy of the
// name that lives as long as the table.
ident_hash_elem_t *perm_ident(const char *name) {
  char *copy = alloc_cstring(name);
  ident_hash_elem_t *e = find_or_add_perm_ident(copy);
  if (e->name != copy) std::free(copy);
  return e;
}

bool by_address(const simul_entry &e, const char *name) {
  return reinterpret_cast<uintptr_t>(e.name) < reinterpret_cast<uintptr_t>(name);
}

}  // namespace

void get_simul_efuns(program_t *prog) {
  for (int k = 0; k < num_simul_efun; k++) {
    simul_rows[k].func = nullptr;
    withdraw_ident(simul_idents[k]);
  }
  int slots = prog->last_inherited + prog->num_functions_defined;
  constexpr uint16_t not_callable =
      FUNC_ALIAS | DECL_PROTECTED | DECL_PRIVATE | DECL_HIDDEN | FUNC_PROTOTYPE | FUNC_UNDEFINED;
  for (int i = 0; i < slots; i++) {
    if (prog->function_flags[i] & not_callable) continue;
    function_t *funp = find_func_entry(prog, i);
    const char *name = funp->funcname;
    auto at = std::lower_bound(simul_names.begin(), simul_names.end(), name, by_address);
    int index;
    if (at != simul_names.end() && at->name == name) {
      index = at->index;
      simul_rows[index] = {funp, i};
    } else {
      index = static_cast<int>(simul_rows.size());
      simul_names.insert(at, {ref_string(name), index});
      simul_rows.push_back({funp, i});
      simul_idents.push_back(perm_ident(name));
    }
    grant_ident(simul_idents[index], index);
  }
  sync_rows();
}

void set_simul_efun(object_t *ob) {
  if (ob != simul_efun_ob) {
    if (ob->ref >= 0xFFFFFFF7u) {
      debug_message("Ref count dangerously high: %s (%u) calling from %s\n", logged_text(ob->obname).c_str(),
                    ob->ref, "set_simul_efun");
    }
    add_ref(ob, "set_simul_efun");
    if (simul_efun_ob) free_object(&simul_efun_ob, "set_simul_efun");
    simul_efun_ob = ob;
  }
  get_simul_efuns(ob->prog);
}

object_t *init_simul_efun(const char *file) {
  debug_message("Loading simul_efun file : %s\n", file ? file : "");
  if (!file || !*file) {
    debug_message("No simul_efun\n");
    return nullptr;
  }
  object_t *ob = find_object2(file);
  if (!ob) ob = load_object(file, 1);
  if (!ob) {
    debug_message("The simul_efun file %s was not loaded.\n", file);
    std::exit(EXIT_NO_SIMUL_EFUN);
  }
  set_simul_efun(ob);
  return ob;
}

void call_simul_efun(int index, int num_arg) {
  if (current_object && (current_object->flags & O_DESTRUCTED)) {
    pop_n_elems(num_arg);
    push_undefined();
    return;
  }
  if (index < 0 || index >= num_simul_efun || !simuls[index].func || !simul_efun_ob ||
      (simul_efun_ob->flags & O_DESTRUCTED)) {
    error("Function is no longer a simul_efun.\n");
  }
  call_direct(simul_efun_ob, simuls[index].index, ORIGIN_SIMUL_EFUN, num_arg);
}

const char *simul_efun_name(int index) {
  if (index < 0 || index >= num_simul_efun || !simuls[index].func) return nullptr;
  return simuls[index].func->funcname;
}

void clear_simul_efuns() {
  // The entries stay in the table for the process, marked as former
  // simulated efuns: that mark is what makes them permanent, so that the
  // meanings a compile gives their names end with that compile.
  for (ident_hash_elem_t *e : simul_idents) withdraw_ident(e);
  for (const simul_entry &e : simul_names) free_string(e.name);
  simul_names.clear();
  simul_rows.clear();
  simul_idents.clear();
  sync_rows();
  if (simul_efun_ob) free_object(&simul_efun_ob, "clear_simul_efuns");
  simul_efun_ob = nullptr;
}
