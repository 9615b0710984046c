// Efuns over connections: snoop, exec, the resolve request, a connection's
// character set, and the TLS reload of a port.
#include <unicode/ucnv.h>

#include "base/internal/log.h"
#include "base/internal/strutils.h"
#include "net/comm.h"
#include "net/interactive.h"
#include "net/listen.h"
#include "net/resolver.h"
#include "packages/core/c_string_arg.h"
#include "vm/internal/base/held_objects.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"

namespace {

// The command giver's connection, or null.
interactive_t *command_giver_connection() {
  if (!command_giver || (command_giver->flags & O_DESTRUCTED)) return nullptr;
  return command_giver->interactive;
}

}  // namespace

// snoop(snooper, [target]): the target (or, stopping, the snooper) on
// success, else 0.
void f_snoop() {
  if (st_num_arg == 2) {
    object_t *snooper = sp[-1].u.ob;
    object_t *target = sp->u.ob;
    bool ok = new_set_snoop(snooper, target) != 0;
    object_t *result = ok && !(target->flags & O_DESTRUCTED) ? target : nullptr;
    if (result) add_ref(result, "f_snoop");
    pop_2_elems();
    push_object(result);
    if (result) free_object(&result, "f_snoop");
    return;
  }
  object_t *snooper = sp->u.ob;
  bool ok = new_set_snoop(snooper, nullptr) != 0;
  object_t *result = ok && !(snooper->flags & O_DESTRUCTED) ? snooper : nullptr;
  if (result) add_ref(result, "f_snoop");
  pop_stack();
  push_object(result);
  if (result) free_object(&result, "f_snoop");
}

void f_query_snoop() {
  interactive_t *user = sp->u.ob->interactive;
  object_t *snooper = user ? user->snooped_by : nullptr;
  if (snooper) add_ref(snooper, "f_query_snoop");
  pop_stack();
  push_object(snooper);
  if (snooper) free_object(&snooper, "f_query_snoop");
}

void f_query_snooping() {
  object_t *ob = sp->u.ob;
  object_t *target = nullptr;
  if (ob->flags & O_SNOOPING) {
    for (interactive_t *user : all_users) {
      if (user->snooped_by == ob) {
        target = user->ob;
        break;
      }
    }
    if (!target) debug_message("couldn't find snoop target.\n");
  }
  if (target) add_ref(target, "f_query_snooping");
  pop_stack();
  push_object(target);
  if (target) free_object(&target, "f_query_snooping");
}

// exec(to, from): moves from's connection to to.
void f_exec() {
  object_t *to = sp[-1].u.ob;
  object_t *from = sp->u.ob;
  if (to->interactive) error("Bad argument 1 to exec()\n");
  interactive_t *user = from->interactive;
  if (!user) error("Bad argument 2 to exec()\n");
  // to's counts (the connection's, and the command giver's when that moves
  // too) are taken before the connection moves.
  object_hold_t held(to, "exec");
  object_hold_t giver(command_giver == from ? to : nullptr, "exec");
  held.hand_over();
  to->interactive = user;
  user->ob = to;
  user->iflags |= IFLAG_PROCESS_INPUT | IFLAG_WRITE_PROMPT;
  from->interactive = nullptr;
  to->flags |= O_ONCE_INTERACTIVE;
  from->flags &= ~O_ONCE_INTERACTIVE;
  if (command_giver == from) {
    // The command giver's reference moves with it.
    command_giver = giver.hand_over();
    free_object(&from, "exec");
    from = sp->u.ob;
  }
  free_object(&from, "exec");
  pop_2_elems();
  push_number(1);
}

// resolve(name, callback): the request key; the callback gets
// (name, address, key) or (0, 0, key).
void f_resolve() {
  const char *name = c_string_arg(sp - 1, 1, "resolve");
  // A callback name is called as a C string.
  if (sp->type == T_STRING) c_string_arg(sp, 2, "resolve");
  int64_t key = query_addr_by_name(name, sp);
  pop_2_elems();
  push_number(key);
}

// set_encoding([name]): the command giver's character set.
void f_set_encoding() {
  interactive_t *user = command_giver_connection();
  const char *result = "utf-8";
  if (st_num_arg == 1) c_string_arg(sp, 1, "set_encoding");
  if (user && st_num_arg == 1 && ucnv_compareNames(sp->u.string, "utf-8") != 0) {
    // The connection's converter stops at a character its set cannot hold:
    // output then goes out as UTF-8 and input is taken as received.
    const char *failure = nullptr;
    UConverter *conv = u8_open_strict_converter(sp->u.string, &failure);
    if (!conv) error("Fail to set encoding to '%s', error: %s.", sp->u.string, failure);
    if (user->trans) ucnv_close(user->trans);
    user->trans = conv;
    UErrorCode status = U_ZERO_ERROR;
    result = ucnv_getName(conv, &status);
    if (U_FAILURE(status)) error("Fail to set encoding, ucnv_getName error: %s.", u_errorName(status));
  } else if (user && user->trans) {
    ucnv_close(user->trans);
    user->trans = nullptr;
  }
  if (st_num_arg == 1) pop_stack();
  copy_and_push_string(result);
}

void f_query_encoding() {
  interactive_t *user = command_giver_connection();
  const char *result = "utf-8";
  if (user && user->trans) {
    UErrorCode status = U_ZERO_ERROR;
    result = ucnv_getName(user->trans, &status);
    if (U_FAILURE(status)) error("Fail to query encoding: %s.", u_errorName(status));
  }
  copy_and_push_string(result);
}

void f_sys_reload_tls() {
  int index = static_cast<int>(sp->u.number);
  reload_tls_port(index);
  pop_stack();
}
