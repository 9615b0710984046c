// Moving objects and reading the containment tree: move_object with its
// light and action bookkeeping, environment, the inventory efuns, present
// and set_light.
#include "packages/core/movement.h"

#include "backend.h"
#include "base/internal/rc.h"
#include "packages/core/actions.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/init_protocol.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/object_lists.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/object_loader.h"
#include "vm/internal/simulate.h"

namespace {

bool destructed(const object_t *ob) { return ob->flags & O_DESTRUCTED; }

void add_light(object_t *from, int light) {
  for (object_t *e = from; e; e = e->super) e->total_light = static_cast<int16_t>(e->total_light + light);
}

// A lazy reset of ob when one is due.
bool lazy_reset_due(const object_t *ob) {
  return !CONFIG_INT(CFG_NO_RESETS) && CONFIG_INT(CFG_LAZY_RESETS) &&
         ob->next_reset < static_cast<int64_t>(g_current_gametick) && !(ob->flags & O_RESET_STATE);
}

// Takes ob out of old's inventory, with its light and the actions between
// it and everything there.
void leave(object_t *ob, object_t *old) {
  remove_sent(old, ob);
  remove_sent(ob, old);
  add_light(old, -ob->total_light);
  for (object_t **link = &old->contains; *link;) {
    object_t *x = *link;
    if (x == ob) {
      *link = x->next_inv;
      continue;
    }
    remove_sent(ob, x);
    remove_sent(x, ob);
    link = &x->next_inv;
  }
  ob->next_inv = nullptr;
}

void push_object_or_zero(object_t *ob) {
  if (ob) {
    push_object(ob);
  } else {
    push_number(0);
  }
}

// The first object that the current object may see along an inventory, from
// ob's first object (inside) or from the object after ob.  Whether hidden
// ones are seen is one answer for them all; the master's valid_hide, which
// may run LPC that moves or destructs objects, is asked once, when a hidden
// object comes first, and the walk then starts again from ob.
object_t *first_visible(object_t *ob, bool inside) {
  auto start = [ob, inside] { return inside ? ob->contains : ob->next_inv; };
  object_t *x = start();
  if (!x || !(x->flags & O_HIDDEN)) return x;
  if (object_visible(x)) return start();
  for (x = start(); x && (x->flags & O_HIDDEN);) x = x->next_inv;
  return x;
}

}  // namespace

void move_object(object_t *ob, object_t *dest) {
  if (destructed(ob)) error("move_object(): can't move a destructed object\n");
  if (destructed(dest)) error("move_object failed: could not find destination\n");
  command_giver_guard guard(command_giver);
  for (object_t *e = dest; e; e = e->super) {
    if (e == ob) error("Can't move object inside itself.\n");
  }
  if (ob->shadowing) error("Can't move an object that is shadowing.\n");
  if (lazy_reset_due(dest)) {
    try_reset(dest);
    if (destructed(dest) || destructed(ob))
      error("move_object(): the object was destructed during reset()\n");
  }
  if (ob->total_light) add_light(dest, ob->total_light);
  if (object_t *old = ob->super) leave(ob, old);
  ob->next_inv = dest->contains;
  dest->contains = ob;
  ob->super = dest;
  setup_new_commands(dest, ob);
}

// move_object(destination): moves the current object.
void f_move_object() {
  object_t *ob = current_object;
  object_t *dest;
  if (sp->type == T_STRING) {
    dest = find_object(c_string_arg(sp, 1, "move_object"));
    if (!dest) error("move_object failed: could not find destination\n");
    if ((dest->flags & O_HIDDEN) && !(ob->flags & O_HIDDEN) && !hook_master_valid_hide(ob))
      error("move_object failed: could not find destination\n");
  } else {
    dest = sp->u.ob;
  }
  move_object(ob, dest);
  pop_stack();
}

// environment([ob])
void f_environment() {
  const int num_arg = st_num_arg;  // LPC run below may change it
  object_t *ob = current_object;
  if (num_arg) {
    ob = sp->u.ob;
    if (destructed(ob)) error("environment() of destructed object.\n");
  }
  object_t *env = ob && !destructed(ob) ? ob->super : nullptr;
  if (env && !object_visible(env)) env = nullptr;
  if (num_arg) pop_stack();
  push_object_or_zero(env);
}

void f_all_inventory() {
  array_t *inv = all_inventory(sp->u.ob, 0);
  pop_stack();
  push_refed_array(inv);
}

// deep_inventory(ob or objects, [filter]), or deep_inventory(filter) for the
// current object.
void f_deep_inventory() {
  const int num_arg = st_num_arg;  // LPC run below may change it
  svalue_t *arg = sp - num_arg + 1;
  funptr_t *fp = nullptr;
  svalue_t *what = arg;
  if (num_arg == 2) {
    fp = arg[1].type == T_FUNCTION ? arg[1].u.fp : nullptr;
    if (!fp) what = nullptr;
  } else if (arg->type == T_FUNCTION) {
    fp = arg->u.fp;
    what = nullptr;
    if (current_object && !destructed(current_object)) {
      array_t *inv = deep_inventory(current_object, 0, fp);
      pop_n_elems(num_arg);
      push_refed_array(inv);
      return;
    }
  }
  array_t *inv = &the_null_array;
  if (what && what->type == T_OBJECT) {
    inv = deep_inventory(what->u.ob, 0, fp);
  } else if (what && what->type == T_ARRAY) {
    inv = deep_inventory_array(what->u.arr, fp);
  }
  pop_n_elems(num_arg);
  push_refed_array(inv);
}

// first_inventory(ob or name)
void f_first_inventory() {
  object_t *ob;
  if (sp->type == T_STRING) {
    ob = find_object(c_string_arg(sp, 1, "first_inventory"));
    if (!ob || !object_visible(ob)) bad_arg(1, EFUN_first_inventory);
  } else {
    ob = sp->u.ob;
  }
  object_t *first = first_visible(ob, true);
  pop_stack();
  push_object_or_zero(first);
}

void f_next_inventory() {
  object_t *next = first_visible(sp->u.ob, false);
  pop_stack();
  push_object_or_zero(next);
}

object_t *present(svalue_t *id, object_t *env) {
  if (env) {
    if (lazy_reset_due(env)) try_reset(env);
    if (destructed(env)) return nullptr;
    if (id->type == T_OBJECT) return id->u.ob->super == env ? id->u.ob : nullptr;
    return object_present2(id->u.string, env->contains);
  }
  object_t *me = current_object;
  if (!me || destructed(me)) return nullptr;
  if (id->type == T_OBJECT) {
    object_t *x = id->u.ob;
    bool near = x->super == me || (x->super && x->super == me->super);
    return near ? x : nullptr;
  }
  if (object_t *found = object_present2(id->u.string, me->contains)) return found;
  object_t *room = me->super;
  if (!room) return nullptr;
  push_svalue(id);
  svalue_t *r = apply("id", room, 1, ORIGIN_DRIVER);
  if (destructed(room) || destructed(me)) return nullptr;
  if (r && !(r->type == T_NUMBER && r->u.number == 0)) return room;
  return object_present2(id->u.string, room->contains);
}

// present(id or object, [environment])
void f_present() {
  const int num_arg = st_num_arg;  // LPC run below may change it
  svalue_t *arg = sp - num_arg + 1;
  object_t *env = num_arg == 2 ? arg[1].u.ob : nullptr;
  if (arg->type == T_STRING) c_string_arg(arg, 1, "present");
  object_t *found = present(arg, env);
  if (found && (found->flags & O_HIDDEN) && !object_visible(found)) found = nullptr;
  // The object must outlive the popping of its own argument.
  if (found) add_ref(found, "f_present");
  pop_n_elems(num_arg);
  if (found) {
    check_stack(1);
    sp++;
    sp->type = T_OBJECT;
    sp->subtype = 0;
    sp->u.ob = found;
  } else {
    push_number(0);
  }
}

// set_light(n): the light of the outermost environment after adding n.
void f_set_light() {
  object_t *ob = current_object;
  int n = static_cast<int>(sp->u.number);
  pop_stack();
  if (!ob || destructed(ob)) {
    push_number(0);
    return;
  }
  add_light(ob, n);
  while (ob->super) ob = ob->super;
  push_number(ob->total_light);
}
