// replace_program and its later execution, and reclaim_objects.
#include "packages/core/replace_program.h"

#include <cstring>
#include <string>

#include "backend.h"
#include "base/internal/log.h"
#include "base/internal/port.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/call_out.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/destruct.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/master.h"
#include "vm/internal/simul_efun.h"
#include "vm/internal/simulate.h"

// Requests wait here between f_replace_program, which queues them while the object's code is still
// running, and replace_programs, which swaps the programs later.
replace_ob_s *obj_list_replace = nullptr;

// Bytes the object table charges per variable slot.
static_assert(sizeof(svalue_t) == 16);

static replace_ob_s *find_request(object_t *ob) {
  for (replace_ob_s *r = obj_list_replace; r; r = r->next) {
    if (r->ob == ob) return r;
  }
  return nullptr;
}

bool hook_pending_replace_program(object_t *ob) { return find_request(ob) != nullptr; }

// A request holds no reference to its object, so one that outlived the object would point at freed
// memory. Walking the links rather than the nodes lets the head be removed like any other entry.
void hook_drop_replace_program(object_t *ob) {
  for (replace_ob_s **link = &obj_list_replace; *link; link = &(*link)->next) {
    if ((*link)->ob == ob) {
      replace_ob_s *r = *link;
      *link = r->next;
      delete r;
      return;
    }
  }
}
void hook_replace_programs() { replace_programs(); }

// Searches depth first, in inherit order, and compares names exactly. Offsets add up on the way
// back: if prog inherits B at 3 and B inherits the wanted program at 2, *offset becomes 5. On
// failure *offset is left untouched.
program_t *search_inherited(const char *name, program_t *prog, int *offset) {
  debug_log(DBG_d_flag, "search_inherited started");
  debug_log(DBG_d_flag, "searching for PRG(/%s) in PRG(/%s)", logged_text(name).c_str(),
            logged_text(prog->filename).c_str());
  debug_log(DBG_d_flag, "num_inherited=%d\n", prog->num_inherited);
  for (int i = 0; i < prog->num_inherited; i++) {
    program_t *inherited = prog->inherit[i].prog;
    debug_log(DBG_d_flag, "index %d:", i);
    debug_log(DBG_d_flag, "checking PRG(/%s)", logged_text(inherited->filename).c_str());
    if (std::strcmp(name, inherited->filename) == 0) {
      debug_log(DBG_d_flag, "match found");
      *offset = prog->inherit[i].variable_index_offset;
      return inherited;
    }
    int deeper = 0;
    if (program_t *found = search_inherited(name, inherited, &deeper)) {
      debug_log(DBG_d_flag, "deferred match found");
      *offset = deeper + prog->inherit[i].variable_index_offset;
      return found;
    }
  }
  debug_log(DBG_d_flag, "search_inherited failed");
  return nullptr;
}

// Moves the inherited program's variables to the front, clears the rest, then swaps programs. With
// 5 variables, 2 of them kept from offset 2, slots 2 and 3 move to 0 and 1, and slots 2 to 4 end
// as zero.
static void replace_one(replace_ob_s *r) {
  object_t *ob = r->ob;
  program_t *old_prog = ob->prog;
  program_t *new_prog = r->new_prog;
  int fewer = old_prog->num_variables_total - new_prog->num_variables_total;
  debug_log(DBG_d_flag, "%d less variables\n", fewer);
  tot_alloc_object_size -= static_cast<uint64_t>(fewer) * sizeof(svalue_t);

  int kept = new_prog->num_variables_total;
  // At offset 0 the kept variables are already in place, and moving a slot onto itself would free
  // its value.
  if (r->var_offset) {
    for (int i = 0; i < kept; i++) {
      int_free_svalue(&ob->variables[i]);
      ob->variables[i] = ob->variables[i + r->var_offset];
      // The value was moved without a new reference, so its old slot must be zeroed or a later
      // free would release it twice. Going upwards reads a source slot before it becomes a target.
      ob->variables[i + r->var_offset] = const0u;
    }
  }
  for (int i = kept; i < kept + fewer; i++) {
    int_free_svalue(&ob->variables[i]);
    ob->variables[i] = const0u;
  }

  if (ob->replaced_program) free_malloc_string(ob->replaced_program);
  ob->replaced_program = int_string_copy(new_prog->filename);

  // Until now new_prog may be held by the old program's inherit list alone, so it needs its own
  // reference before free_prog drops the old one.
  reference_prog(new_prog, "replace_programs");
  ob->prog = new_prog;
  // The master's applies are resolved in its program: resolve them in the
  // new one before the old one goes.
  if (ob == master_ob) get_master_applies(ob);
  free_prog(&old_prog);
  debug_log(DBG_d_flag, "program freed.");

  // A shadow whose program is replaced shadows nothing any more.
  if (ob->shadowing) {
    // Joins ob's two neighbours in the shadow chain; ob->shadowed is null when nothing shadows ob.
    if (ob->shadowed) ob->shadowed->shadowing = ob->shadowing;
    ob->shadowing->shadowed = ob->shadowed;
    ob->shadowing = nullptr;
    ob->shadowed = nullptr;
  }
}

void replace_programs() {
  if (!obj_list_replace) return;
  debug_log(DBG_d_flag, "start of replace_programs");
  // The head is read afresh on each pass and unlinked before the work, so a request queued
  // meanwhile is carried out too.
  while (replace_ob_s *r = obj_list_replace) {
    obj_list_replace = r->next;
    // A request of an object destructed meanwhile has nothing left to save.
    if (!(r->ob->flags & O_DESTRUCTED)) replace_one(r);
    delete r;
  }
  debug_log(DBG_d_flag, "end of replace_programs");
}

// ---- reclaim ---------------------------------------------------------------------------

namespace {

// The walk keeps no record of what it has visited, so this limit is what ends it on an array or
// mapping that contains itself. An object's variables count as depth 1.
constexpr int kMaxReclaimDepth = 25;

struct reclaimer {
  int cleaned = 0;

  void check(svalue_t *v, int depth) {
    if (depth > kMaxReclaimDepth) return;
    switch (v->type) {
      case T_OBJECT:
        if (v->u.ob->flags & O_DESTRUCTED) {
          free_object(&v->u.ob, "reclaim_objects");
          *v = const0u;
          cleaned++;
        }
        break;
      case T_ARRAY:
      case T_CLASS:
        for (int i = 0; i < v->u.arr->size; i++) check(&v->u.arr->item[i], depth + 1);
        break;
      case T_MAPPING:
        // The depth is passed unchanged because check_mapping adds the one level itself.
        check_mapping(v->u.map, depth);
        break;
      case T_FUNCTION: {
        funptr_t *fp = v->u.fp;
        // The function value stays in its slot and loses just its owner; its bound arguments are
        // still searched afterwards.
        if (fp->hdr.owner && (fp->hdr.owner->flags & O_DESTRUCTED)) {
          free_object(&fp->hdr.owner, "reclaim_objects");
          fp->hdr.owner = nullptr;
          cleaned++;
        }
        if (fp->hdr.args) {
          for (int i = 0; i < fp->hdr.args->size; i++) check(&fp->hdr.args->item[i], depth + 1);
        }
        break;
      }
      default:
        break;
    }
  }

  void check_mapping(mapping_t *m, int depth) {
    // table_size is the highest bucket index, not the number of buckets, so the loop starts on it.
    for (int64_t b = m->table_size; b >= 0; b--) {
      for (mapping_node_s *n = m->table[b], *next; n; n = next) {
        // Read ahead, because mapping_delete below may release n.
        next = n->next;
        svalue_t *key = &n->values[0];
        // A destructed object used as key takes its whole pair along. Letting check zero the key
        // in place would leave the node in the bucket chosen for the old key.
        if (key->type == T_OBJECT && (key->u.ob->flags & O_DESTRUCTED)) {
          svalue_t k = *key;  // the deletion releases the key itself
          mapping_delete(m, &k);
          cleaned++;
          continue;
        }
        check(key, depth + 1);
        check(&n->values[1], depth + 1);
      }
    }
  }
};

}  // namespace

int reclaim_objects(bool is_auto) {
  if (is_auto) {
    // random_number(30) yields 0 to 29, hence 30000 to 59000 ms. A run queues its successor, so a
    // second outside call with is_auto set would start a second chain of runs.
    int64_t msecs = random_number(30) * 1000 + 30000;
    add_gametick_event(time_to_gametick(msecs), [] { reclaim_objects(true); });
  }
  reclaim_call_outs();
  reclaimer r;
  for (object_t *ob = obj_list; ob; ob = ob->next_all) {
    if (!ob->prog) continue;
    for (int i = 0; i < ob->prog->num_variables_total; i++) r.check(&ob->variables[i], 1);
  }
  return r.cleaned;
}

// ---- efuns ----------------------------------------------------------------------------

void f_replace_program() {
  if (sp->type != T_STRING) bad_arg(1, EFUN_replace_program);
  std::string name = c_string_arg(sp, 1, "replace_program");
  debug_log(DBG_d_flag, "replace_program called");
  if (!current_object) error("replace_program called with no current object\n");
  if (current_object == simul_efun_ob) error("replace_program on simul_efun object\n");
  program_t *prog = current_object->prog;
  // Existing function pointers still refer to this program, so the request is dropped with a log
  // message and the LPC caller sees no error.
  if (prog->func_ref) {
    debug_message("%s: cannot replace a program with function references, ignored.\n",
                  logged_text(prog->filename).c_str());
    pop_stack();
    return;
  }

  // Program file names are compared without a leading slash.
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  auto ends_with = [&name](const char *ext) {
    size_t n = std::strlen(ext);
    return name.size() >= n && name.compare(name.size() - n, n, ext) == 0;
  };
  int offset = 0;
  program_t *found = nullptr;
  if (ends_with(".c") || ends_with(".lpc")) {
    found = search_inherited(name.c_str(), prog, &offset);
  } else {
    // A name without extension is tried as .lpc through the whole inherit tree before .c:
    // "/std/room" becomes "std/room.lpc", then "std/room.c".
    found = search_inherited((name + ".lpc").c_str(), prog, &offset);
    if (!found) found = search_inherited((name + ".c").c_str(), prog, &offset);
  }
  if (!found) error("program to replace the current with has to be inherited\n");

  // A repeated call overwrites the pending request, so the last one wins and the list keeps one
  // entry per object.
  replace_ob_s *r = find_request(current_object);
  if (!r) {
    r = new replace_ob_s{current_object, nullptr, 0, obj_list_replace};
    obj_list_replace = r;
  }
  // No reference is taken here; the object's current program keeps found alive through its inherit
  // list until replace_one runs.
  r->new_prog = found;
  r->var_offset = static_cast<uint16_t>(offset);
  debug_log(DBG_d_flag, "replace_program finished");
  pop_stack();
}

void f_reclaim_objects() {
  int cleaned = reclaim_objects(false);
  // Frees what the walk let go of, outside the running LPC code.
  add_gametick_event(0, [] { remove_destructed_objects(); });
  push_number(cleaned);
}
