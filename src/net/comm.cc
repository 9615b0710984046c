#include "net/comm.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <netdb.h>
#include <unicode/ucnv.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backend_libevent.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/strutils.h"
#include "net/interactive.h"
#include "net/resolver.h"
#include "net/telnet.h"
#include "net/user_command.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/master.h"
#include "vm/internal/shutdown.h"
#include "vm/internal/simulate.h"

namespace {

const char *peer_text(interactive_t *user) {
  return sockaddr_to_string(reinterpret_cast<sockaddr *>(&user->addr),
                            static_cast<socklen_t>(user->addrlen));
}

// Frees everything the record holds and the record itself; the connection's
// reference on its object goes too.
void free_record(interactive_t *user) {
  if (user->transport) {
    user->transport->close();
    delete user->transport;
    user->transport = nullptr;
  }
  free_telnet(user);
  if (user->trans) {
    ucnv_close(user->trans);
    user->trans = nullptr;
  }
  clear_default_err_message(user);
  release_input_to(user);
  std::erase(all_users, user);
  object_t *ob = user->ob;
  if (ob && ob->interactive == user) {
    ob->interactive = nullptr;
    free_object(&ob, "remove_interactive");
  }
  user->ob = nullptr;
  release_user_record(user);
}

// Step 3 and 4 of add_message: the bytes to the user's own transport.
void deliver(interactive_t *user, const char *data, int len) {
  inet_packets++;
  switch (user->connection_type) {
    case PORT_TELNET:
    case PORT_ASCII:
    case PORT_WEBSOCKET: {
      std::string converted = u8_convert_encoding(user->trans, data, len);
      const char *bytes = converted.empty() ? data : converted.data();
      size_t n = converted.empty() ? static_cast<size_t>(len) : converted.size();
      inet_volume += n;
      if (!user->telnet) {
        user->transport->write(bytes, n);
      } else if (n > 0) {
        telnet_send_text(user, bytes, n);
      }
      break;
    }
    default:
      inet_volume += static_cast<uint64_t>(len);
      user->transport->write(data, static_cast<size_t>(len));
      break;
  }
}

// The text to a snooper: "receive_snoop" or "%" and the text.  Output made
// inside an evaluation whose limit and grace are spent reaches no
// "receive_snoop": the report of that limit's error, told to a snooped
// player, would call it again.
void tell_snooper(object_t *snooper, const char *data, int len) {
  if (CONFIG_INT(CFG_RECEIVE_SNOOP)) {
    eval_reentry_t reentry;
    if (!reentry.granted()) return;
    char *copy = new_string(static_cast<uint32_t>(len));
    std::memcpy(copy, data, static_cast<size_t>(len));
    copy[len] = '\0';
    push_malloced_string(copy);
    safe_apply("receive_snoop", snooper, 1, ORIGIN_DRIVER);
  } else {
    add_message(snooper, "%", 1);
    add_message(snooper, data, len);
  }
}

// The shadow of ob whose "catch_tell" gets a copy of the text first: the
// top-most one, or the one just below the current object when that object
// is in the chain.
object_t *first_shadow(object_t *ob) {
  object_t *top = ob;
  while (top->shadowed) {
    if (top->shadowed == current_object) return top;
    top = top->shadowed;
  }
  return top;
}

}  // namespace

void on_user_logon(interactive_t *user) {
  // Logons come due in one turn of the loop like other work: once a stop
  // is asked none begins, and the record waits for the shutdown.
  if (stop_asked()) return;
  object_t *master = master_ob;
  // What a telnet client reported before the logon (its window size, its
  // terminal type) reaches the master before its "connect".
  if (master && !(master->flags & O_DESTRUCTED) && user->connection_type == PORT_TELNET &&
      user->ev_buffer && !(user->iflags & (IFLAG_CLOSING | IFLAG_NET_DEAD))) {
    get_user_data(user);
  }
  if ((user->iflags & IFLAG_NET_DEAD) || !master || (master->flags & O_DESTRUCTED)) {
    // The peer left before the logon ran, or there is nobody to log on to.
    free_record(user);
    return;
  }
  save_command_giver(master);
  master->flags |= O_ONCE_INTERACTIVE;
  master->interactive = user;
  add_ref(master, "on_user_logon");

  push_number(user->local_port);
  svalue_t *ret;
  {
    eval_reentry_t reentry;
    ret = safe_apply_master_ob(APPLY_CONNECT, 1);
  }
  restore_command_giver();

  object_t *ob = nullptr;
  if (ret && ret != MASTER_NOT_LOADED && ret->type == T_OBJECT &&
      !(ret->u.ob->flags & O_DESTRUCTED) && master->interactive == user) {
    ob = ret->u.ob;
    // An object that already has a connection cannot take a second one:
    // the first record would be left pointing at it.
    if (ob->interactive && ob->interactive != user) ob = nullptr;
  }
  if (!ob) {
    debug_message("Can not accept connection from %s due to error in connect().\n",
                  peer_text(user));
    if (master->interactive) remove_interactive(master, 0);
    return;
  }

  add_ref(ob, "on_user_logon");
  master->flags &= ~O_ONCE_INTERACTIVE;
  master->interactive = nullptr;
  free_object(&master, "on_user_logon");
  ob->interactive = user;
  user->ob = ob;
  ob->flags |= O_ONCE_INTERACTIVE;
  user->iflags |= IFLAG_PROCESS_INPUT | IFLAG_WRITE_PROMPT;

  if (g_dns_base) query_name_by_addr(ob);
  save_command_giver(ob);
  user->prompt = "> ";
  if (user->naws_w) {
    push_number(user->naws_w);
    push_number(user->naws_h);
    eval_reentry_t reentry;
    safe_apply("window_size", ob, 2, ORIGIN_DRIVER);
  }
  svalue_t *logged_on;
  {
    eval_reentry_t reentry;
    logged_on = safe_apply("logon", ob, 0, ORIGIN_DRIVER);
  }
  if (!logged_on) {
    debug_message(
        "new_conn_handler: logon() on object %s has failed, the user is disconnected.\n",
        logged_text(ob->obname).c_str());
    remove_interactive(ob, 0);
  } else if (ob->flags & O_DESTRUCTED) {
    remove_interactive(ob, 1);
  }
  restore_command_giver();
  // What the peer sent while the logon was pending.
  if (!(user->iflags & (IFLAG_CLOSING | IFLAG_NET_DEAD)) && user->ev_buffer &&
      evbuffer_get_length(bufferevent_get_input(user->ev_buffer)) > 0) {
    get_user_data(user);
  }
  // A WebSocket connection buffers its input at once; a line that came
  // before the logon waits for the user object.
  if (!(user->iflags & (IFLAG_CLOSING | IFLAG_NET_DEAD)) && ob->interactive == user &&
      (user->iflags & IFLAG_COMMAND_READY) && user->transport) {
    user->transport->schedule_command();
  }
}

void add_message(object_t *ob, const char *data, int len) {
  while (ob && !(ob->flags & O_DESTRUCTED)) {
    interactive_t *user = ob->interactive;
    if (!user || (user->iflags & (IFLAG_CLOSING | IFLAG_NET_DEAD)) || !user->transport) break;
    deliver(user, data, len);

    if (!CONFIG_INT(CFG_INTERACTIVE_CATCH_TELL) && ob->shadowed) {
      bool taken = false;
      for (object_t *shadow = first_shadow(ob); shadow && shadow->shadowing;
           shadow = shadow->shadowing) {
        char *copy = new_string(static_cast<uint32_t>(len));
        std::memcpy(copy, data, static_cast<size_t>(len));
        copy[len] = '\0';
        push_malloced_string(copy);
        if (apply("catch_tell", shadow, 1, ORIGIN_DRIVER)) {
          taken = true;
          break;
        }
      }
      if (taken) {
        // The user's record may have gone with the shadow's code.
        user = ob->interactive;
        if (!CONFIG_INT(CFG_SNOOP_SHADOWED) || !user || !user->snooped_by) {
          add_message_calls++;
          return;
        }
        if (CONFIG_INT(CFG_RECEIVE_SNOOP)) {
          tell_snooper(user->snooped_by, data, len);
          add_message_calls++;
          return;
        }
        object_t *snooper = user->snooped_by;
        add_message(snooper, "%", 1);
        ob = snooper;
        continue;
      }
    }
    if (user->snooped_by) tell_snooper(user->snooped_by, data, len);
    add_message_calls++;
    return;
  }
  if (CONFIG_INT(CFG_NONINTERACTIVE_STDERR_WRITE)) {
    std::fputc(']', stderr);
    std::fwrite(data, 1, static_cast<size_t>(len), stderr);
  }
}

void add_vmessage(object_t *ob, const char *format, ...) {
  static char buf[65536];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return;
  if (n < static_cast<int>(sizeof buf)) {
    add_message(ob, buf, n);
    return;
  }
  std::unique_ptr<char[]> big(new char[static_cast<size_t>(n) + 1]);
  va_start(args, format);
  std::vsnprintf(big.get(), static_cast<size_t>(n) + 1, format, args);
  va_end(args);
  add_message(ob, big.get(), n);
}

void flush_message(interactive_t *user) {
  if (!user || !user->transport) {
    debug_log(DBG_connections, "flush_message: invalid target!\n");
    return;
  }
  user->transport->flush();
}

void flush_message_all() { users_foreach(flush_message); }

void remove_interactive(object_t *ob, int destructed) {
  interactive_t *user = ob ? ob->interactive : nullptr;
  if (!user) return;
  if (user->iflags & IFLAG_CLOSING) {
    if (!destructed) debug_message("Double call to remove_interactive()\n");
    return;
  }
  debug_log(DBG_connections, "Closing connection from %s.\n", peer_text(user));
  flush_message(user);
  user->iflags |= IFLAG_CLOSING;
  if (user->ed_buffer) hook_save_ed_buffer(ob);
  if (!destructed) {
    save_command_giver(ob);
    {
      // Also from an efun, inside an evaluation.
      eval_reentry_t reentry;
      safe_apply("net_dead", ob, 0, ORIGIN_DRIVER);
    }
    restore_command_giver();
  }
  if (user->snooped_by) {
    user->snooped_by->flags &= ~O_SNOOPING;
    user->snooped_by = nullptr;
  }
  free_record(user);
}

void users_foreach(const std::function<void(interactive_t *)> &fn) {
  std::vector<interactive_t *> users = all_users;
  for (interactive_t *user : users) fn(user);
}

int new_set_snoop(object_t *snooper, object_t *target) {
  if (snooper->flags & O_DESTRUCTED) return 0;
  if (target) {
    if (target->flags & O_DESTRUCTED) return 0;
    if (!target->interactive) error("Second argument of snoop() is not interactive!\n");
    if (target == snooper) return 0;
    // Refused when the target snoops, directly or through others, the
    // snooper: the output would go round for ever.
    for (object_t *up = snooper; up && up->interactive; up = up->interactive->snooped_by) {
      if (up->interactive->snooped_by == target) return 0;
    }
    new_set_snoop(snooper, nullptr);
    if (object_t *previous = target->interactive->snooped_by) previous->flags &= ~O_SNOOPING;
    snooper->flags |= O_SNOOPING;
    target->interactive->snooped_by = snooper;
    return 1;
  }
  if (snooper->flags & O_SNOOPING) {
    users_foreach([snooper](interactive_t *user) {
      if (user->snooped_by == snooper) user->snooped_by = nullptr;
    });
    snooper->flags &= ~O_SNOOPING;
  }
  return 1;
}

const char *sockaddr_to_string(const sockaddr *addr, socklen_t len) {
  static char result[1057];
  char host[1025], service[32];
  int rc = getnameinfo(addr, len, host, sizeof host, service, sizeof service,
                       NI_NUMERICHOST | NI_NUMERICSERV);
  if (rc != 0) {
    debug_log(DBG_sockets, "sockaddr_to_string fail: %s.\n", gai_strerror(rc));
    return "<invalid address>";
  }
  std::snprintf(result, sizeof result, std::strchr(host, ':') ? "[%s]:%s" : "%s:%s", host,
                service);
  return result;
}

// The interpreter core reaches connections through these.
void hook_add_message(object_t *ob, const char *text, int len) { add_message(ob, text, len); }
void hook_remove_interactive(object_t *ob) { remove_interactive(ob, 1); }
void hook_clear_snoops(object_t *ob) { new_set_snoop(ob, nullptr); }
