// Object efuns: cloning, finding, naming and describing objects, their
// inheritance, privileges, hiding, reset and clean-up timing, notification
// of destruction, shadows and reloading in place.
#include "packages/core/object_efuns.h"

#include <cstring>
#include <string>
#include <vector>

#include "backend.h"
#include "base/internal/checked_int.h"
#include "base/internal/port.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "packages/core/c_string_arg.h"
#include "vm/internal/base/apply_cache.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/object_lists.h"
#include "vm/internal/base/program.h"
#include "vm/internal/destruct.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/master.h"
#include "vm/internal/object_loader.h"
#include "vm/internal/otable.h"
#include "vm/internal/simulate.h"

// find_object(name, load): the loaded object of that name; with load nonzero
// (the load_object form) it is loaded when missing.  Hidden objects the
// current object may not see are not found.
void f_find_object() {
  bool load = sp->u.number != 0;
  sp--;
  const char *name = c_string_arg(sp, 1, load ? "load_object" : "find_object");
  object_t *ob = load ? find_object(name) : find_object2(name);
  if (ob && !object_visible(ob)) ob = nullptr;
  // Counted while the name is still the argument: a refused count leaves it
  // there for the error to free.
  if (ob) add_ref(ob, "f_find_object");
  free_string_svalue(sp);
  if (ob) {
    sp->type = T_OBJECT;
    sp->subtype = 0;
    sp->u.ob = ob;
  } else {
    *sp = const0;
  }
}

// ---- cloning ----------------------------------------------------------------------------

namespace {

bool destructed(const object_t *ob) { return ob->flags & O_DESTRUCTED; }

void push_object_or_zero(object_t *ob) {
  if (ob && !destructed(ob)) {
    push_object(ob);
  } else {
    push_number(0);
  }
}

// The master's verdict through row `fun` on the num_arg values pushed: no
// master allows, a missing or failing apply or the number 0 refuses.
bool master_permits(int fun, int num_arg) {
  svalue_t *v = safe_apply_master_ob(fun, num_arg);
  return v == MASTER_NOT_LOADED || (v && !(v->type == T_NUMBER && v->u.number == 0));
}

// prog offers a callable "clean_up" defined in a program with a file name.
bool has_clean_up(program_t *prog) {
  lookup_entry_s e = apply_cache_lookup("clean_up", prog);
  return e.progp && !(e.flags & FUNC_UNDEFINED) && e.progp->filename && *e.progp->filename;
}

}  // namespace

object_t *clone_object(const char *name, int num_arg) {
  if (current_object && !current_object->euid)
    error("Object must call seteuid() prior to calling clone_object().\n");
  command_giver_guard guard(command_giver);
  num_objects_this_thread = 0;
  object_t *bp = find_object(name);
  if (!bp || !object_visible(bp)) {
    pop_n_elems(num_arg);
    return nullptr;
  }
  if (bp->flags & O_CLONE) error("Cannot clone from a clone\n");
  if (bp->flags & O_VIRTUAL) {
    std::string base(bp->obname);
    object_t *ob = load_virtual_object(base.c_str(), num_arg + 1);
    return ob && !destructed(ob) ? ob : nullptr;
  }
  if (bp->flags & O_HEART_BEAT) hook_stop_heart_beat(bp);

  program_t *prog = bp->prog;
  object_t *ob = get_empty_object(prog->num_variables_total);
  ob->obname = make_new_name(bp->obname);
  ob->flags = static_cast<uint16_t>((bp->flags & (O_WILL_CLEAN_UP | O_WILL_RESET)) | O_CLONE);
  ob->load_time = bp->load_time;
  ob->prog = prog;
  reference_prog(prog, "clone_object");
  ob->next_all = obj_list;
  ob->prev_all = nullptr;
  if (obj_list) obj_list->prev_all = ob;
  obj_list = ob;
  ObjectTable::instance()->insert(ob, bp);
  init_object(ob);
  call_create(ob, num_arg);
  return destructed(ob) ? nullptr : ob;
}

// clone_object(name, args...), also new()
void f__new() {
  int num_arg = st_num_arg;
  svalue_t *name = sp - num_arg + 1;
  // The name stays on the stack below the creation arguments, which the
  // clone takes, so its text lives as long as the call.
  object_t *ob = clone_object(c_string_arg(name, 1, "clone_object"), num_arg - 1);
  pop_stack();
  push_object_or_zero(ob);
}

// ---- names and kinds ----------------------------------------------------------------------

void f_file_name() {
  char *name = add_slash(sp->u.ob->obname);
  pop_stack();
  push_malloced_string(name);
}

void f_clonep() {
  int r = sp->type == T_OBJECT && !destructed(sp->u.ob) && (sp->u.ob->flags & O_CLONE);
  pop_stack();
  push_number(r);
}

void f_virtualp() {
  int r = (sp->u.ob->flags & O_VIRTUAL) ? 1 : 0;
  pop_stack();
  push_number(r);
}

void f_objectp() {
  int r = sp->type == T_OBJECT && !destructed(sp->u.ob);
  pop_stack();
  push_number(r);
}

void f_master() { push_object_or_zero(master_ob); }

// children(name): the blueprint and clones of a base name.
void f_children() {
  std::vector<object_t *> list =
      ObjectTable::instance()->children(basename_view(c_string_arg(sp, 1, "children")));
  size_t max = static_cast<size_t>(CONFIG_INT(CFG_MAX_ARRAY_SIZE));
  size_t n = 0;
  for (object_t *ob : list) {
    if (!destructed(ob) && n < max) list[n++] = ob;
  }
  list.resize(n);
  array_t *result = object_array(list);
  pop_stack();
  push_refed_array(result);
}

// ---- inheritance ------------------------------------------------------------------------

namespace {

// 1: prog inherits target at some depth; 2: a program of target's file name
// that is another program; 0: neither.  Depth first in table order.
int inherits_program(program_t *prog, program_t *target) {
  for (int i = 0; i < prog->num_inherited; i++) {
    program_t *p = prog->inherit[i].prog;
    if (p == target) return 1;
    if (std::strcmp(p->filename, target->filename) == 0) return 2;
    if (int r = inherits_program(p, target)) return r;
  }
  return 0;
}

}  // namespace

// inherits(name, ob)
void f_inherits() {
  object_t *ob = sp->u.ob;
  object_t *target = find_object2(c_string_arg(sp - 1, 1, "inherits"));
  int r = target && target->prog && ob->prog ? inherits_program(ob->prog, target->prog) : 0;
  pop_2_elems();
  push_number(r);
}

void f_deep_inherit_list() {
  array_t *list = sp->u.ob->prog ? deep_inherit_list(sp->u.ob->prog) : &the_null_array;
  pop_stack();
  push_refed_array(list);
}

void f_shallow_inherit_list() {
  array_t *list = sp->u.ob->prog ? inherit_list(sp->u.ob->prog) : &the_null_array;
  pop_stack();
  push_refed_array(list);
}

// function_exists(name, [ob], [flag]): the file that defines it, or 0.
void f_function_exists() {
  const int num_arg = st_num_arg;  // LPC run below may change it
  svalue_t *arg = sp - num_arg + 1;
  object_t *ob = num_arg >= 2 ? arg[1].u.ob : current_object;
  bool any_access = num_arg == 3 && arg[2].u.number != 0;
  const char *name = c_string_arg(arg, 1, "function_exists");
  char *result = nullptr;
  if (ob && !destructed(ob) && ob->prog && name[0] != '#') {
    lookup_entry_s e = apply_cache_lookup(name, ob->prog);
    if (e.progp && !(e.flags & FUNC_UNDEFINED) &&
        (any_access || !(e.visibility & (DECL_HIDDEN | DECL_PRIVATE | DECL_PROTECTED)))) {
      std::string file(e.progp->filename);
      if (file.size() >= 5 && file.compare(file.size() - 4, 4, ".lpc") == 0) {
        file.resize(file.size() - 4);
      } else if (file.size() >= 3 && file.compare(file.size() - 2, 2, ".c") == 0) {
        file.resize(file.size() - 2);
      }
      result = add_slash(file.c_str());
    }
  }
  pop_n_elems(num_arg);
  if (result) {
    push_malloced_string(result);
  } else {
    push_number(0);
  }
}

// ---- privileges, hiding, resets and clean-up ------------------------------------------------

void f_query_privs() {
  const char *privs = sp->u.ob->privs;
  pop_stack();
  if (privs) {
    push_shared_string(privs);
  } else {
    push_number(0);
  }
}

void f_set_privs() {
  object_t *ob = sp[-1].u.ob;
  if (sp->type == T_STRING) c_string_arg(sp, 2, "set_privs");
  if (ob->privs) free_string(ob->privs);
  ob->privs = sp->type == T_STRING ? make_shared_string(sp->u.string) : nullptr;
  pop_2_elems();
}

void f_set_hide() {
  bool hide = sp->u.number != 0;
  pop_stack();
  object_t *ob = current_object;
  if (!ob) return;
  if (master_ob) {
    push_object(ob);
    if (!master_permits(APPLY_VALID_HIDE, 1)) return;
  }
  bool was_hidden = ob->flags & O_HIDDEN;
  if (hide && !was_hidden) {
    ob->flags |= O_HIDDEN;
    if (!destructed(ob)) num_hidden++;
  } else if (!hide && was_hidden) {
    ob->flags &= ~O_HIDDEN;
    if (!destructed(ob)) num_hidden--;
  }
}

// set_reset(ob, [seconds])
void f_set_reset() {
  const int num_arg = st_num_arg;  // LPC run below may change it
  svalue_t *arg = sp - num_arg + 1;
  int64_t seconds;
  if (num_arg == 2) {
    seconds = arg[1].u.number;
  } else {
    int64_t t = CONFIG_INT(CFG_TIME_TO_RESET);
    seconds = t / 2 + random_number(t / 2);
  }
  arg->u.ob->next_reset = static_cast<int64_t>(g_current_gametick) + time_to_gametick(saturating_mul(seconds, 1000));
  pop_n_elems(num_arg);
}

void f_request_clean_up() {
  object_t *ob = sp->u.ob;
  int r = 0;
  if (!destructed(ob) && ob->prog && has_clean_up(ob->prog)) {
    ob->flags |= O_WILL_CLEAN_UP;
    r = 1;
  }
  pop_stack();
  push_number(r);
}

// set_clean_up(ob, [seconds]): 0 seconds or none restores the default rule.
void f_set_clean_up() {
  const int num_arg = st_num_arg;  // LPC run below may change it
  svalue_t *arg = sp - num_arg + 1;
  object_t *ob = arg->u.ob;
  if (num_arg == 2) {
    ob->next_cleanup = static_cast<int64_t>(g_current_gametick) + time_to_gametick(saturating_mul(arg[1].u.number, 1000));
  } else {
    ob->next_cleanup = 0;
  }
  if (!destructed(ob) && ob->prog && has_clean_up(ob->prog)) ob->flags |= O_WILL_CLEAN_UP;
  pop_n_elems(num_arg);
}

void f_set_notify_destruct() {
  LPC_INT flag = sp->u.number;
  if (flag != 0 && flag != 1) error("Bad argument 1 to set_notify_destructing()\n");
  pop_stack();
  if (!current_object) return;
  if (flag) {
    current_object->flags |= O_NOTIFY_DESTRUCT;
  } else {
    current_object->flags &= ~O_NOTIFY_DESTRUCT;
  }
}

void f_query_notify_destruct() {
  int r = (sp->u.ob->flags & O_NOTIFY_DESTRUCT) ? 1 : 0;
  pop_stack();
  push_number(r);
}

// ---- shadows ----------------------------------------------------------------------------

// shadow(ob, [flag]): with flag 0 the shadow of ob; else the current object
// goes on top of ob's shadow chain and the object below it is returned.
void f_shadow() {
  object_t *ob = sp[-1].u.ob;
  LPC_INT flag = sp->u.number;
  object_t *me = current_object;
  if (!flag) {
    object_t *shadow = ob->shadowed;
    pop_2_elems();
    push_object_or_zero(shadow);
    return;
  }
  if (ob == me) error("shadow: Can't shadow self\n");
  if (me->shadowing) error("shadow: Already shadowing.\n");
  if (me->shadowed) error("shadow: Can't shadow when shadowed.\n");
  if (me->super) error("shadow: The shadow must not reside inside another object.\n");
  if (ob == master_ob) error("shadow: cannot shadow the master object.\n");
  if (ob->shadowing) error("shadow: Can't shadow a shadow.\n");
  if (const char *fn = check_shadow_functions(me->prog, ob->prog))
    error("Illegal to shadow 'nomask' function \"%s\".\n", fn);

  push_object(ob);
  bool allowed = master_permits(APPLY_VALID_SHADOW, 1);
  object_t *top = nullptr;
  if (allowed && !destructed(ob) && !destructed(me)) {
    top = ob;
    while (top->shadowed) top = top->shadowed;
    top->shadowed = me;
    me->shadowing = top;
  }
  pop_2_elems();
  push_object_or_zero(top);
}

void f_query_shadowing() {
  object_t *below = sp->type == T_OBJECT ? sp->u.ob->shadowing : nullptr;
  pop_stack();
  push_object_or_zero(below);
}

// ---- reload -------------------------------------------------------------------------------

namespace {

// Takes ob out of any shadow chain: a shadow is spliced out; the shadows of
// an object that shadows nothing are destructed, lowest first.
void drop_shadows(object_t *ob) {
  if (ob->shadowing) {
    if (ob->shadowed) ob->shadowed->shadowing = ob->shadowing;
    ob->shadowing->shadowed = ob->shadowed;
  } else {
    while (object_t *s = ob->shadowed) {
      ob->shadowed = s->shadowed;
      if (s->shadowed) s->shadowed->shadowing = ob;
      s->shadowed = nullptr;
      s->shadowing = nullptr;
      destruct_object(s);
    }
  }
  ob->shadowing = nullptr;
  ob->shadowed = nullptr;
}

}  // namespace

void reload_object(object_t *ob) {
  if (!ob->prog) return;
  for (int i = 0; i < ob->prog->num_variables_total; i++) {
    svalue_t old = ob->variables[i];
    ob->variables[i] = const0u;
    int_free_svalue(&old);
  }
  if (ob->flags & O_OWNS_SOCKETS) hook_close_referencing_sockets(ob);
  drop_shadows(ob);
  hook_remove_living_name(ob);
  hook_stop_heart_beat(ob);
  hook_remove_call_outs(ob);
  for (object_t *e = ob->super; e; e = e->super) e->total_light = static_cast<int16_t>(e->total_light - ob->total_light);
  ob->total_light = 0;
  ob->euid = ob->uid;
  call_create(ob, 0);
}

void f_reload_object() {
  object_t *ob = sp->u.ob;
  // The stack keeps ob alive while its applies run.
  if (!destructed(ob)) reload_object(ob);
  pop_stack();
}
