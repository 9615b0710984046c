// Message delivery to single objects, rooms and everyone near a speaker.
#include "vm/internal/messages.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/held_objects.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/object_lists.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/object_loader.h"
#include "vm/internal/simulate.h"

namespace {

// Turns a speaker, a room or a list of targets into single deliveries, each ending in a user's
// connection or in an apply on the receiver. say and tell_room choose receivers through
// tell_inventory, which hands each one to tell_object; print_svalue formats a value and sends it
// to command_giver the same way. do_message bypasses tell_object and applies "receive_message"
// itself. Those applies run LPC that may move or destruct objects, so flags and environments are
// tested again between deliveries.
bool hears(const object_t *ob) { return (ob->flags & O_ENABLE_COMMANDS) || ob->interactive; }

// Compares object pointers, so an object's name given as a string in the list does not match. A
// null list contains nothing.
bool listed_in(const array_t *list, const object_t *ob) {
  if (!list) return false;
  for (int i = 0; i < list->size; i++) {
    if (list->item[i].type == T_OBJECT && list->item[i].u.ob == ob) return true;
  }
  return false;
}

// Tells every hearing object of the inventory starting at first, except
// `except` and those of avoid; stops when a receiver was destructed.  A
// receiver's catch_tell may move objects: the inventory is walked as it
// stood, passing over what has left it before its turn.
void tell_inventory(object_t *first, object_t *except, const char *text, size_t len,
                    const array_t *avoid) {
  if (!first) return;
  object_t *env = first->super;
  object_holder_t inventory;
  // The whole chain is collected before anyone is told, because following next_inv after a
  // delivery could lead into another inventory. With A, B and C present, if A's catch_tell moves B
  // away, B fails the super test below and C is still told.
  for (object_t *x = first; x; x = x->next_inv) inventory.hold(x);
  for (object_t *x : inventory.obs) {
    if (x->super != env || x == except || !hears(x) || listed_in(avoid, x)) continue;
    tell_object(x, text, len);
    if (x->flags & O_DESTRUCTED) return;
  }
}

void tell_text(object_t *ob, const char *text) { tell_object(ob, text, std::strlen(text)); }

}  // namespace

void tell_object(object_t *ob, const char *text, size_t len) {
  if (!ob || (ob->flags & O_DESTRUCTED)) {
    if (CONFIG_INT(CFG_NONINTERACTIVE_STDERR_WRITE)) {
      std::fputc(']', stderr);
      std::fwrite(text, 1, len, stderr);
    }
    return;
  }
  // This path runs no LPC in the receiver; with the option on, a connected object goes through
  // catch_tell like the others.
  if (ob->interactive && !CONFIG_INT(CFG_INTERACTIVE_CATCH_TELL)) {
    hook_add_message(ob, text, static_cast<int>(len));
    return;
  }
  // The text is copied by length, so NUL bytes inside it survive. The stack takes over the copy
  // and the apply consumes it as its argument.
  char *copy = new_string(static_cast<uint32_t>(len));
  std::memcpy(copy, text, len);
  copy[len] = '\0';
  push_malloced_string(copy);
  apply("catch_tell", ob, 1, ORIGIN_DRIVER);
}

void say(const char *text, size_t len, array_t *avoid) {
  object_t *giver = command_giver;
  // A living or connected current object speaks for itself, even when another object gave the
  // command.
  if (current_object && hears(current_object)) giver = current_object;
  command_giver_guard guard(giver);
  // Reads back the giver the guard has just installed. With no giver at all, a current object that
  // cannot hear still serves as the origin.
  object_t *origin = command_giver ? command_giver : current_object;
  if (!origin) return;
  if (object_t *env = origin->super) {
    if (hears(env) && !listed_in(avoid, env)) tell_object(env, text, len);
    // The environment's own delivery may have destructed it.
    if (!(origin->flags & O_DESTRUCTED) && origin->super == env)
      tell_inventory(env->contains, origin, text, len, avoid);
  }
  // Tested again because the deliveries above may have destructed the origin. Nobody needs
  // excepting here, since the origin is not in its own inventory.
  if (!(origin->flags & O_DESTRUCTED)) tell_inventory(origin->contains, nullptr, text, len, avoid);
}

// Strings and object names are borrowed, not copied, so message must stay alive until the last
// receiver has been told.
void tell_room(object_t *room, svalue_t *message, array_t *avoid) {
  char buf[64];
  const char *text;
  size_t len;
  switch (message->type) {
    case T_STRING:
      text = message->u.string;
      len = COUNTED_STRLEN(text);
      break;
    case T_NUMBER:
      len = static_cast<size_t>(std::snprintf(buf, sizeof buf, "%" PRId64, message->u.number));
      text = buf;
      break;
    case T_REAL:
      len = static_cast<size_t>(std::snprintf(buf, sizeof buf, "%f", message->u.real));
      text = buf;
      break;
    case T_OBJECT:
      text = message->u.ob->obname;
      len = std::strlen(text);
      break;
    default:
      // Raises an error, so text and len are never used unset below.
      bad_argument(message, T_OBJECT | T_NUMBER | T_STRING | T_REAL, 2, EFUN_tell_room);
  }
  tell_inventory(room->contains, nullptr, text, len, avoid);
}

// Arrays, mappings, functions and buffers print only a tag, not their contents.
void print_svalue(svalue_t *v) {
  char buf[64];
  if (!v) {
    tell_text(command_giver, "<NULL>");
    return;
  }
  switch (v->type) {
    case T_NUMBER:
      std::snprintf(buf, sizeof buf, "%" PRId64, v->u.number);
      tell_text(command_giver, buf);
      break;
    case T_STRING:
      tell_object(command_giver, v->u.string, COUNTED_STRLEN(v->u.string));
      break;
    case T_ARRAY:
      tell_text(command_giver, "<ARRAY>");
      break;
    case T_OBJECT: {
      char *name = add_slash(v->u.ob->obname);
      size_t len = COUNTED_STRLEN(name);
      // Five extra characters cover "OBJ(" and ")". For "/std/x", of length 6, the name fills
      // bytes 4 to 9, the bracket is byte 10 and the terminator byte 11, giving a text of 11.
      char *text = new_string(static_cast<uint32_t>(len + 5));
      std::memcpy(text, "OBJ(", 4);
      std::memcpy(text + 4, name, len);
      text[len + 4] = ')';
      text[len + 5] = '\0';
      // Freed before the delivery, so an error raised there cannot leak it.
      free_malloc_string(name);
      // The text stays on the stack while "catch_tell" may raise.
      push_malloced_string(text);
      tell_object(command_giver, text, len + 5);
      pop_stack();
      break;
    }
    case T_MAPPING:
      tell_text(command_giver, "<MAPPING>");
      break;
    case T_FUNCTION:
      tell_text(command_giver, "<FUNCTION>");
      break;
    case T_REAL:
      std::snprintf(buf, sizeof buf, "%f", v->u.real);
      tell_text(command_giver, buf);
      break;
    case T_BUFFER:
      tell_text(command_giver, "<BUFFER>");
      break;
    default:
      tell_text(command_giver, "<UNKNOWN>");
      break;
  }
}

void do_message(svalue_t *cls, svalue_t *message, array_t *scope, array_t *exclude, int recurse) {
  for (int i = 0; i < scope->size; i++) {
    svalue_t *el = &scope->item[i];
    object_t *target;
    if (el->type == T_OBJECT) {
      target = el->u.ob;
    } else if (el->type == T_STRING) {
      target = find_object(el->u.string);
      if (!target || !object_visible(target)) continue;
    } else {
      continue;
    }
    // An earlier receiver may have destructed this target while the loop ran.
    if (target->flags & O_DESTRUCTED) continue;
    if (!hears(target)) {
      if (recurse) {
        array_t *inv = all_inventory(target, 1);
        // The stack owns the inventory array during the nested call, so it is released even if a
        // receiver raises an error.
        push_refed_array(inv);
        // Passing 0 for recurse limits this to one level: a container inside the target does not
        // pass the message on.
        do_message(cls, message, inv, exclude, 0);
        pop_stack();
      }
      continue;
    }
    // Tested only for targets that hear, so listing a silent room in exclude does not keep the
    // message from its contents.
    if (listed_in(exclude, target)) continue;
    // Pushed anew for each target because every apply consumes its two arguments.
    push_svalue(cls);
    push_svalue(message);
    apply("receive_message", target, 2, ORIGIN_DRIVER);
  }
}
