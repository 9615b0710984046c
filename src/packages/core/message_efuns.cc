// The efuns that send text to objects: say, tell_room, shout, write,
// tell_object, message and receive.
#include <climits>
#include <cstring>

#include "base/internal/stralloc.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/livings.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/messages.h"
#include "vm/internal/object_loader.h"
#include "vm/internal/simulate.h"

namespace {

// Turns a lone object or name in slot v into a one-element array, in place.
void make_list(svalue_t *v) {
  if (v->type == T_ARRAY) return;
  array_t *list = allocate_empty_array(1);
  list->item[0] = *v;
  v->type = T_ARRAY;
  v->subtype = 0;
  v->u.arr = list;
}

object_t *last_shadowed(object_t *ob) {
  while (ob->shadowing) ob = ob->shadowing;
  return ob;
}

}  // namespace

// say(message, [exclude])
void f_say() {
  const int num_arg = st_num_arg;  // LPC run below may change it
  svalue_t *arg = sp - num_arg + 1;
  array_t *avoid = &the_null_array;
  if (num_arg == 2) {
    make_list(sp);
    avoid = sp->u.arr;
  }
  say(arg->u.string, COUNTED_STRLEN(arg->u.string), avoid);
  pop_n_elems(num_arg);
}

// tell_room(room or name, message, [exclude])
void f_tell_room() {
  const int num_arg = st_num_arg;  // LPC run below may change it
  svalue_t *arg = sp - num_arg + 1;
  object_t *room;
  if (arg->type == T_STRING) {
    room = find_object(c_string_arg(arg, 1, "tell_room"));
    if (!room || !object_visible(room)) error("Bad argument 1 to tell_room()\n");
  } else {
    room = arg->u.ob;
  }
  array_t *avoid = &the_null_array;
  if (num_arg == 3) {
    make_list(sp);
    avoid = sp->u.arr;
  }
  tell_room(room, &arg[1], avoid);
  pop_n_elems(num_arg);
}

// shout(message): every living with an environment except the command
// giver.
void f_shout() {
  // The listeners are held on the stack: a "catch_tell" may destruct any of
  // them, which rewrites the object list under a walk.
  array_t *listeners =
      living_objects([](object_t *ob) { return ob->super && ob != command_giver; }, INT_MAX);
  push_refed_array(listeners);
  int n = listeners->size;
  const char *text = sp[-1].u.string;
  for (int i = 0; i < n; i++) {
    tell_object(listeners->item[i].u.ob, text, COUNTED_STRLEN(text));
  }
  pop_2_elems();
}

// write(value): to the command giver, or to the object it shadows; without
// one, to what the current object shadows.
void f_write() {
  object_t *target = nullptr;
  if (command_giver) {
    target = last_shadowed(command_giver);
  } else if (current_object && current_object->shadowing) {
    target = last_shadowed(current_object);
  }
  {
    command_giver_guard guard(target);
    print_svalue(sp);
  }
  pop_stack();
}

void f_tell_object() {
  object_t *ob = sp[-1].u.ob;
  tell_object(ob, sp->u.string, COUNTED_STRLEN(sp->u.string));
  pop_2_elems();
}

// message(class, message, targets, [exclude])
void f_message() {
  const int num_arg = st_num_arg;  // LPC run below may change it
  svalue_t *arg = sp - num_arg + 1;
  if (arg[2].type != T_OBJECT && arg[2].type != T_STRING && arg[2].type != T_ARRAY)
    bad_arg(3, EFUN_message);
  make_list(&arg[2]);
  array_t *scope = arg[2].u.arr;
  c_string_items(scope, 3, "message");
  array_t *exclude = &the_null_array;
  if (num_arg == 4) {
    make_list(&arg[3]);
    exclude = arg[3].u.arr;
  }
  do_message(&arg[0], &arg[1], arg[2].u.arr, exclude, 1);
  pop_n_elems(num_arg);
}

// receive(text or bytes): straight to the current object's connection.
void f_receive() {
  object_t *ob = current_object;
  if (ob && !(ob->flags & O_DESTRUCTED) && ob->interactive) {
    if (sp->type == T_STRING) {
      hook_add_message(ob, sp->u.string, static_cast<int>(COUNTED_STRLEN(sp->u.string)));
    } else {
      hook_add_message(ob, reinterpret_cast<const char *>(sp->u.buf->item),
                       static_cast<int>(sp->u.buf->size));
    }
  }
  pop_stack();
}
