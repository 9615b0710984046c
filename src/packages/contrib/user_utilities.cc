// Efuns that read or change a user's connection record: the pending
// notify-fail message, character mode, a pending input request, the local
// port, compression, a NUL byte to the client, disconnection, and the
// traffic counters.  -2 stands
// for "that object has no connection" where a number is answered.
#include <cstdio>

#include "base/internal/rc.h"
#include "net/comm.h"
#include "net/interactive.h"
#include "net/user_command.h"
#include "vm/internal/base/function.h"
#include "packages/sockets/socket_table.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/mapping_ops.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"

namespace {

constexpr int NO_CONNECTION = -2;

// Replaces the object argument on top of the stack by n.
void answer(LPC_INT n) {
  pop_stack();
  push_number(n);
}

}  // namespace

// query_notify_fail(): the command giver's notify_fail message (string or
// function), 0 when none is set.
void f_query_notify_fail() {
  interactive_t *user = connection_of(command_giver);
  if (!user || !user->default_err_message.s) {
    push_number(0);
  } else if (user->iflags & IFLAG_FAIL_FUNCTION) {
    check_stack(1);
    add_counted_ref(&user->default_err_message.f->hdr);
    sp++;
    sp->type = T_FUNCTION;
    sp->subtype = 0;
    sp->u.fp = user->default_err_message.f;
  } else {
    push_shared_string(user->default_err_message.s);
  }
}

void f_query_charmode() {
  interactive_t *user = connection_of(sp->u.ob);
  answer(user ? static_cast<LPC_INT>(user->iflags & IFLAG_CHAR_MODE) : NO_CONNECTION);
}

// remove_charmode(ob): leaves character mode; the remaining flag word.
void f_remove_charmode() {
  interactive_t *user = connection_of(sp->u.ob);
  if (!user) {
    answer(NO_CONNECTION);
    return;
  }
  user->iflags &= ~IFLAG_CHAR_MODE;
  answer(static_cast<LPC_INT>(user->iflags));
}

// remove_get_char(ob): cancels a pending input_to or get_char; 1, or -1
// when none was pending.
void f_remove_get_char() {
  interactive_t *user = connection_of(sp->u.ob);
  if (!user) {
    answer(NO_CONNECTION);
    return;
  }
  if (!user->input_to) {
    answer(-1);
    return;
  }
  release_input_to(user);
  answer(1);
}

void f_send_nullbyte() {
  object_t *ob = sp->u.ob;
  interactive_t *user = connection_of(ob);
  if (!user || (user->iflags & (IFLAG_CLOSING | IFLAG_NET_DEAD))) {
    answer(NO_CONNECTION);
    return;
  }
  add_message(ob, "", 1);
  flush_message(user);
  answer(1);
}

// query_ip_port([ob]): the local port ob's (the command giver's) connection
// came in on, 0 without one.
void f_query_ip_port() {
  object_t *ob = st_num_arg && sp->type == T_OBJECT ? sp->u.ob : command_giver;
  interactive_t *user = connection_of(ob);
  LPC_INT port = user ? user->local_port : 0;
  if (st_num_arg) pop_stack();
  push_number(port);
}

void f_compressedp() {
  interactive_t *user = connection_of(sp->u.ob);
  answer(user && (user->iflags & IFLAG_MCCP) ? 1 : 0);
}

void f_remove_interactive() {
  object_t *ob = sp->u.ob;
  if (!connection_of(ob)) {
    answer(0);
    return;
  }
  remove_interactive(ob, 0);
  answer(1);
}

// network_stats(): packets and bytes in and out in total, of LPC sockets,
// and of each listening port.
void f_network_stats() {
  mapping_t *m = allocate_mapping(8 + 4 * NUM_EXTERNAL_PORTS);
  auto put = [m](const char *key, uint64_t n) { add_mapping_pair(m, key, static_cast<LPC_INT>(n)); };
  put("incoming packets total", inet_in_packets);
  put("incoming volume total", inet_in_volume);
  put("outgoing packets total", inet_packets);
  put("outgoing volume total", inet_volume);
  put("incoming packets sockets", inet_socket_in_packets);
  put("incoming volume sockets", inet_socket_in_volume);
  put("outgoing packets sockets", inet_socket_out_packets);
  put("outgoing volume sockets", inet_socket_out_volume);
  for (const port_def_t &port : external_port) {
    if (port.port == 0) continue;
    char key[40];
    std::snprintf(key, sizeof key, "incoming packets port %d", port.port);
    put(key, port.in_packets);
    std::snprintf(key, sizeof key, "incoming volume port %d", port.port);
    put(key, port.in_volume);
    std::snprintf(key, sizeof key, "outgoing packets port %d", port.port);
    put(key, port.out_packets);
    std::snprintf(key, sizeof key, "outgoing volume port %d", port.port);
    put(key, port.out_volume);
  }
  push_mapping(m);
  m->ref--;
}
