// recompile_object: a new program for live objects, variables kept by name.
#include "vm/internal/recompile.h"

#include <unistd.h>

#include <cstring>

#include "base/internal/log.h"
#include "compiler/internal/compiler.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/apply_cache.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/base/same_name_copies.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/master.h"
#include "vm/internal/object_loader.h"
#include "vm/internal/simul_efun.h"
#include "vm/internal/simulate.h"
#include "vm/internal/valid_path.h"

namespace {

bool in_recompile_object = false;

struct recompile_guard {
  recompile_guard() { in_recompile_object = true; }
  ~recompile_guard() { in_recompile_object = false; }
  recompile_guard(const recompile_guard &) = delete;
  recompile_guard &operator=(const recompile_guard &) = delete;
};

// Releases a program reference however the recompile ends.
struct program_ref {
  program_t *prog;
  ~program_ref() {
    if (prog) free_prog(&prog);
  }
};

// Holds a reference per collected object.
struct object_refs {
  std::vector<object_t *> obs;
  ~object_refs() {
    for (object_t *&ob : obs) free_object(&ob, "recompile_object");
  }
};

bool is_running(const program_t *prog) {
  if ((current_object && current_object->prog == prog) || current_prog == prog) return true;
  for (control_stack_t *p = control_stack; p <= csp; p++) {
    if (p->prog == prog || (p->ob && p->ob->prog == prog)) return true;
  }
  return false;
}

// The new program's variable initialisers on ob, errors dropped; false when
// one was raised.
bool run_initialisers(object_t *ob) {
  error_context_t ctx;
  save_context(&ctx);
  bool ok = true;
  try {
    call___INIT(ob);
  } catch (const lpc_error_t &) {
    restore_context(&ctx);
    ok = false;
  }
  pop_context(&ctx);
  return ok;
}

}  // namespace

void recompile_variable_names(const program_t *prog, std::vector<std::string> &out) {
  for (int i = 0; i < prog->num_inherited; i++) recompile_variable_names(prog->inherit[i].prog, out);
  for (int i = 0; i < prog->num_variables_defined; i++) out.emplace_back(prog->variable_table[i]);
}

int recompile_object(object_t *ob) {
  program_t *old_prog = ob->prog;
  if (!old_prog) error("recompile_object: object has no program.\n");
  if (in_recompile_object)
    error("recompile_object: already updating; nested recompile_object is not allowed.\n");
  if (std::strchr(ob->obname, '#')) error("recompile_object: pass the master copy, not a clone.\n");
  if (is_running(old_prog)) error("recompile_object: '/%s' is currently executing.\n", ob->obname);
  for (object_t *o = obj_list; o; o = o->next_all) {
    if (o->prog == old_prog && hook_pending_replace_program(o))
      error("recompile_object: '/%s' has a pending replace_program().\n", o->obname);
  }
  const char *permitted = check_valid_path(old_prog->filename, ob, "recompile_object", 0);
  if (!permitted) error("recompile_object: read access denied for '/%s'.\n", old_prog->filename);
  std::string path(permitted);
  std::string progname(old_prog->filename);
  std::string name = filename_to_obname(progname.c_str());

  recompile_guard busy;
  program_ref fresh{nullptr};
  for (int depth = 0;; depth++) {
    if (::access(path.c_str(), R_OK) != 0)
      error("recompile_object: could not read the file '/%s'.\n", path.c_str());
    program_t *p = compile_source_file(path.c_str(), progname, name, depth,
                                       "Inherit chain too deep: > %d in recompile_object of '/%s'.\n");
    if (p != reinterpret_cast<program_t *>(1)) {
      fresh.prog = p;
      break;
    }
  }
  if (num_parse_error > 0 || !fresh.prog) error("recompile_object: error compiling '/%s'.\n", progname.c_str());
  program_t *new_prog = fresh.prog;

  std::vector<std::string> old_names, new_names;
  recompile_variable_names(old_prog, old_names);
  recompile_variable_names(new_prog, new_names);
  // A name held by several variables (a program inherited along several
  // paths) maps copy to copy in order, so each keeps its own value.
  same_name_copies_t<int> old_index;
  for (int i = 0; i < static_cast<int>(old_names.size()); i++) old_index.add(old_names[i], i);
  std::vector<int> var_map;
  for (const std::string &n : new_names) {
    const int *old = old_index.next(n);
    var_map.push_back(old ? *old : -1);
  }

  object_refs collected;
  for (object_t *o = obj_list; o; o = o->next_all) {
    if (o->prog == old_prog && !(o->flags & O_DESTRUCTED)) {
      add_ref(o, "recompile_object");
      collected.obs.push_back(o);
    }
  }

  int count = 0;
  int old_count = old_prog->num_variables_total;
  int new_count = new_prog->num_variables_total;
  for (object_t *o : collected.obs) {
    if (o->flags & O_DESTRUCTED) continue;
    // A request queued meanwhile (an initialiser of an object moved before
    // this one called into it) names a program inherited by the old one,
    // with the old variable layout: carried out on the new program it would
    // scramble the variables.
    hook_drop_replace_program(o);
    reference_prog(new_prog, "recompile_object");
    o->prog_generation++;
    program_t *was = o->prog;
    o->prog = new_prog;
    svalue_t *old_vars = o->variables;
    int slots = new_count > 1 ? new_count : 1;
    o->variables = static_cast<svalue_t *>(malloc(sizeof(svalue_t) * slots));
    for (int i = 0; i < slots; i++) o->variables[i] = const0u;
    tot_alloc_object_size += 16 * static_cast<int64_t>((new_count > 1 ? new_count : 1) - (old_count > 1 ? old_count : 1));

    if (o == master_ob) get_master_applies(o);
    if (o == simul_efun_ob) get_simul_efuns(new_prog);

    bool initialised = run_initialisers(o);
    // Values found by name replace what the initialisers set; they are
    // carried over even when an initialiser failed, so no state is lost.
    if (!(o->flags & O_DESTRUCTED)) {
      for (int i = 0; i < new_count; i++) {
        if (var_map[i] < 0) continue;
        svalue_t *to = &o->variables[i];
        int_free_svalue(to);
        assign_svalue_no_free(to, &old_vars[var_map[i]]);
      }
    }
    for (int i = 0; i < old_count; i++) int_free_svalue(&old_vars[i]);
    free(old_vars);
    free_prog(&was);

    if (initialised && !(o->flags & O_DESTRUCTED)) {
      lookup_entry_s e = apply_cache_lookup("clean_up", new_prog);
      if (e.progp && !(e.flags & FUNC_UNDEFINED)) {
        o->flags |= O_WILL_CLEAN_UP;
      } else {
        o->flags &= ~O_WILL_CLEAN_UP;
      }
      count++;
    }
  }
  return count;
}

// recompile_object(ob): how many objects moved to the new program.
void f_recompile_object() {
  int n = recompile_object(sp->u.ob);
  pop_stack();
  push_number(n);
}
