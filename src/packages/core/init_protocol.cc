// enable_commands, disable_commands and the "init" protocol.
#include "packages/core/init_protocol.h"

#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "packages/core/actions.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/held_objects.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"

namespace {

bool living(const object_t *ob) { return ob->flags & O_ENABLE_COMMANDS; }
bool destructed(const object_t *ob) { return ob->flags & O_DESTRUCTED; }

// target's "init" with giver as this_player(); the result is dropped.
void call_init(object_t *target, object_t *giver) {
  // The guard puts the previous command_giver back when this scope ends, so each call made by
  // setup_new_commands sets its own giver without disturbing the caller's.
  command_giver_guard guard(giver);
  call_origin = ORIGIN_DRIVER;
  if (apply_low("init", target, 0)) pop_stack();
}

}  // namespace

void setup_new_commands(object_t *dest, object_t *item) {
  if (living(item)) {
    call_init(dest, item);
    // That init may have moved item elsewhere; the remaining calls would then pair it with a place
    // it has left, so the protocol ends quietly.
    if (item->super != dest) return;
  }
  for (object_t *ob = dest->contains; ob;) {
    // Taken before any init runs, since those calls can unlink ob. The saved pointer is checked on
    // the next turn: with A then B in dest, if A's init moves B out, B's turn finds its super is
    // not dest and raises the error.
    object_t *next = ob->next_inv;
    if (ob == item) {
      ob = next;
      continue;
    }
    if (destructed(ob)) error("An object was destructed at call of init()\n");
    if (ob->super != dest) error("An object was moved at call of init()\n");
    if (living(ob)) {
      call_init(item, ob);
      if (item->super != dest) return;
      if (destructed(item)) error("The object to be moved was destructed at call of init()\n");
      if (destructed(ob)) error("An object was destructed at call of init()\n");
    } else if (destructed(item)) {
      error("The object to be moved was destructed at call of init()\n");
    }
    // Tested afresh on each turn, because an init just run may have switched item's commands on or
    // off.
    if (living(item)) {
      call_init(ob, item);
      if (item->super != dest) return;
    }
    ob = next;
  }
  // The checks in the loop cover only what earlier turns did; these catch the effects of the last
  // calls, and of dest's own init when the loop had nothing to visit.
  if (destructed(dest)) error("The destination to move to was destructed at call of init()\n");
  if (destructed(item)) error("The object to be moved was destructed at call of init()\n");
  if (living(dest)) call_init(item, dest);
}

void enable_commands(int enable, int call_init_too) {
  object_t *ob = current_object;
  if (enable) {
    debug_log(DBG_add_action, "Enable commands: %s (ref %d)\n", logged_text(ob->obname).c_str(),
              static_cast<int>(ob->ref));
    add_ref(ob, "enable_commands");  // before anything changes: a refused count changes nothing
    ob->flags |= O_ENABLE_COMMANDS;
    // The reference added above passes to command_giver. Because it is counted first, an ob that
    // already is the command giver goes up one and down one and never reaches zero here.
    if (command_giver) free_object(&command_giver, "enable_commands");
    command_giver = ob;
    if (call_init_too || CONFIG_INT(CFG_ENABLE_COMMANDS_CALL_INIT)) {
      if (ob->super) setup_new_commands(ob->super, ob);
      // An init may move or destruct what ob holds: walk it as it stood.
      object_holder_t inventory;
      hold_inventory(inventory, ob);
      for (object_t *x : inventory.obs) {
        if (still_inside(x, ob)) setup_new_commands(ob, x);
      }
    }
    return;
  }
  debug_log(DBG_add_action, "Disable commands: %s (ref %d)\n", logged_text(ob->obname).c_str(),
            static_cast<int>(ob->ref));
  debug_log(DBG_add_action, "Clearing all actions: %s\n", logged_text(ob->obname).c_str());
  if (object_t *env = ob->super) {
    remove_sent(env, ob);
    for (object_t *x = env->contains; x; x = x->next_inv) remove_sent(x, ob);
  }
  for (object_t *x = ob->contains; x; x = x->next_inv) remove_sent(x, ob);
  ob->flags &= ~O_ENABLE_COMMANDS;
  // Another object acting as command giver is left in place; only ob's own reference is given up.
  if (command_giver == ob) {
    free_object(&command_giver, "disable_commands");
    command_giver = nullptr;
  }
}

// enable_commands([call_init])
void f_enable_commands() {
  int call_init_arg = static_cast<int>(sp->u.number);
  pop_stack();
  if (!current_object || destructed(current_object)) return;
  enable_commands(1, call_init_arg);
}

void f_disable_commands() {
  if (!current_object || destructed(current_object)) return;
  enable_commands(0, 0);
}
