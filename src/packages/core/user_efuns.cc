// Efuns about connected users: redirecting the next line or character to a
// function (input_to, get_char), the list of users, idle time, peer
// addresses and names, the wizard flag and flushing output.  The pending
// handler is delivered by the command scheduling (net/user_command.cc).
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/wall_clock.h"
#include "net/comm.h"
#include "net/interactive.h"
#include "net/resolver.h"
#include "net/telnet.h"
#include "net/user_command.h"
#include "packages/core/actions.h"
#include "packages/core/c_string_arg.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/held_objects.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/object_lists.h"
#include "vm/internal/simulate.h"

namespace {

// input_to and get_char: the handler (a name in the current object or a
// function pointer) for the command giver's next line or character, an
// optional flag (1 no echo, 2 no "!" escape, 4 character mode) and the
// values passed after the input.  1 when set; 0 when there is no connected
// command giver or a handler is pending already.
void set_input_handler(bool char_mode) {
  const int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  // A name is kept and called as a C string.
  if (arg[0].type == T_STRING) c_string_arg(&arg[0], 1, char_mode ? "get_char" : "input_to");
  int flag = 0;
  int first_extra = 1;
  if (num_arg > 1 && arg[1].type == T_NUMBER) {
    flag = static_cast<int>(arg[1].u.number);
    first_extra = 2;
  }
  interactive_t *user = connection_of(command_giver);
  if (!user || user->input_to) {
    pop_n_elems(num_arg);
    push_number(0);
    return;
  }

  // The pointer's count is looked at before the object's is taken: a
  // refused one takes neither.
  if (arg[0].type != T_STRING) check_counted_ref(&arg[0].u.fp->hdr);
  add_ref(current_object, "input_to");
  if (arg[0].type != T_STRING) add_counted_ref(&arg[0].u.fp->hdr);
  sentence_t *s = alloc_sentence();
  if (arg[0].type == T_STRING) {
    s->function.s = make_shared_string(arg[0].u.string);
  } else {
    s->function.f = arg[0].u.fp;
    s->flags = ACTION_FUNPTR;
  }
  s->ob = current_object;
  user->input_to = s;

  int extras = num_arg - first_extra;
  if (extras > 0) {
    // The values move from the stack into the record.
    user->carryover = new svalue_t[static_cast<size_t>(extras)];
    for (int i = 0; i < extras; i++) {
      user->carryover[i] = arg[first_extra + i];
      arg[first_extra + i] = svalue_t{};
      arg[first_extra + i].type = T_NUMBER;
    }
    user->num_carry = extras;
  }

  user->iflags |= char_mode ? (static_cast<uint32_t>(flag) & 7) | IFLAG_CHAR_MODE
                            : static_cast<uint32_t>(flag) & 3;
  if (flag & 1) telnet_echo_off(user);
  if (char_mode) set_charmode(user);

  pop_n_elems(num_arg);
  push_number(1);
}

// The object argument of an efun whose argument may be left out, or a
// given 0: the command giver then.
object_t *object_or_command_giver(int num_arg) {
  if (num_arg == 0 || sp->type != T_OBJECT) return command_giver;
  return sp->u.ob;
}

}  // namespace

void f_input_to() { set_input_handler(false); }

void f_get_char() { set_input_handler(true); }

void f_in_input() {
  interactive_t *user = connection_of(sp->u.ob);
  int pending = user && user->input_to ? 1 : 0;
  pop_stack();
  push_number(pending);
}

void f_interactive() {
  int connected = connection_of(sp->u.ob) ? 1 : 0;
  pop_stack();
  push_number(connected);
}

void f_userp() {
  int once = (sp->u.ob->flags & O_ONCE_INTERACTIVE) ? 1 : 0;
  pop_stack();
  push_number(once);
}

// users(): the objects of all connections in connection order, cut at the
// maximum array size; hidden ones only for those allowed to see them.  The
// master's valid_hide may run LPC that ends connections, which changes the
// list of connections: the users are taken, each counted, before the first
// question, and those still connected afterwards are listed.
void f_users() {
  object_holder_t present;
  for (interactive_t *user : all_users) {
    object_t *ob = user->ob;
    if (!ob || ob->interactive != user || (ob->flags & O_DESTRUCTED)) continue;
    present.hold(ob);
  }
  std::vector<object_t *> shown;
  shown.reserve(present.obs.size());
  for (object_t *ob : present.obs) {
    if ((ob->flags & O_HIDDEN) && !(ob->flags & O_DESTRUCTED) && !object_visible(ob)) continue;
    shown.push_back(ob);
  }
  auto max = static_cast<size_t>(CONFIG_INT(CFG_MAX_ARRAY_SIZE));
  size_t n = 0;
  for (object_t *ob : shown) {
    if (!(ob->flags & O_DESTRUCTED) && ob->interactive && n < max) shown[n++] = ob;
  }
  shown.resize(n);
  push_refed_array(object_array(shown));
}

void f_query_idle() {
  interactive_t *user = connection_of(sp->u.ob);
  if (!user) error("query_idle() of non-interactive object.\n");
  auto idle = static_cast<int32_t>(static_cast<uint32_t>(wall_clock_secs()) -
                                   static_cast<uint32_t>(user->last_time));
  pop_stack();
  push_number(idle);
}

void f_query_ip_number() {
  const int num_arg = st_num_arg;
  char *number = query_ip_number(num_arg ? object_or_command_giver(num_arg) : nullptr);
  if (num_arg) pop_stack();
  if (!number) {
    push_number(0);
    return;
  }
  push_shared_string(number);
  free_string(number);  // the stack holds the reference
}

// query_ip_name([ob]): the peer's name from the reverse-lookup cache, else
// its numeric address.
void f_query_ip_name() {
  const int num_arg = st_num_arg;
  object_t *ob = object_or_command_giver(num_arg);
  interactive_t *user = connection_of(ob);
  if (num_arg) pop_stack();
  if (!user) {
    push_number(0);
    return;
  }
  if (const char *name = query_ip_name_cached(&user->addr, user->addrlen)) {
    push_shared_string(name);
    return;
  }
  char *number = query_ip_number(ob);
  push_shared_string(number);
  free_string(number);
}

void f_query_host_name() {
  char name[400];
  if (gethostname(name, sizeof name) != 0) name[0] = '\0';
  name[sizeof name - 1] = '\0';
  copy_and_push_string(name);
}

void f_enable_wizard() {
  if (connection_of(current_object)) current_object->flags |= O_IS_WIZARD;
}

void f_disable_wizard() {
  if (connection_of(current_object)) current_object->flags &= ~O_IS_WIZARD;
}

void f_wizardp() {
  int wizard = (sp->u.ob->flags & O_IS_WIZARD) ? 1 : 0;
  pop_stack();
  push_number(wizard);
}

// flush_messages([ob]): writes ob's pending output now, or every user's.
void f_flush_messages() {
  if (st_num_arg == 0) {
    flush_message_all();
    return;
  }
  if (sp->type == T_OBJECT) {
    if (interactive_t *user = connection_of(sp->u.ob)) flush_message(user);
  }
  pop_stack();
}
