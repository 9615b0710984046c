#include "net/interactive.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <openssl/ssl.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "backend_libevent.h"
#include "base/internal/log.h"
#include "base/internal/stralloc.h"
#include "base/internal/strutils.h"
#include "net/comm.h"
#include "net/line_decoder.h"
#include "net/mud_frame_decoder.h"
#include "net/telnet.h"
#include "net/user_command.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/saved_value.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/master.h"
#include "vm/internal/shutdown.h"
#include "vm/internal/simulate.h"

std::vector<interactive_t *> all_users;

uint64_t inet_in_packets, inet_in_volume;
uint64_t inet_packets, inet_volume;
uint64_t add_message_calls;

void LibeventTransportBase::schedule_command() {
  if (!user_->ev_command) return;
  event_del(user_->ev_command);
  timeval zero{0, 0};
  event_add(user_->ev_command, &zero);
}

bool mark_output_stuck(interactive_t *user) {
  if (user->iflags & IFLAG_NET_DEAD) return false;
  user->iflags |= IFLAG_NET_DEAD;
  debug_message("Output to %s exceeds %zu bytes; closing the connection.\n",
                sockaddr_to_string(reinterpret_cast<sockaddr *>(&user->addr),
                                   static_cast<socklen_t>(user->addrlen)),
                OUTPUT_PENDING_LIMIT);
  return true;
}

void LibeventTransportBase::free_command_event() {
  if (user_->ev_command) {
    event_del(user_->ev_command);
    event_free(user_->ev_command);
    user_->ev_command = nullptr;
  }
}

void SocketTransport::write(const char *data, size_t len) {
  if (!user_->ev_buffer) return;
  evbuffer *out = bufferevent_get_output(user_->ev_buffer);
  if (evbuffer_get_length(out) > OUTPUT_PENDING_LIMIT) {
    if (mark_output_stuck(user_)) {
      bufferevent_trigger_event(user_->ev_buffer, BEV_EVENT_ERROR, BEV_TRIG_DEFER_CALLBACKS);
    }
    return;
  }
  evbuffer_add(out, data, len);
}

int SocketTransport::flush() {
  bufferevent *bev = user_->ev_buffer;
  if (!bev) return 0;
  if (bufferevent_flush(bev, EV_WRITE, BEV_FLUSH) < 0) return 0;
  evbuffer *out = bufferevent_get_output(bev);
  size_t pending = evbuffer_get_length(out);
  if (pending == 0) return 1;
  // The stream keeps the front of its output frozen: only it drains there,
  // except for a flush like this one.
  if (user_->ssl) {
    // Before the handshake is done nothing can go out; the stream sends it
    // once the handshake completes.
    if (!SSL_is_init_finished(user_->ssl)) return 0;
    const unsigned char *bytes = evbuffer_pullup(out, -1);
    int n = SSL_write(user_->ssl, bytes, static_cast<int>(std::min<size_t>(pending, INT32_MAX)));
    if (n <= 0) return 0;
    evbuffer_unfreeze(out, 1);
    evbuffer_drain(out, static_cast<size_t>(n));
    evbuffer_freeze(out, 1);
    return 1;
  }
  evutil_socket_t fd = bufferevent_getfd(bev);
  if (fd < 0) return 1;
  evbuffer_unfreeze(out, 1);
  int n = evbuffer_write(out, fd);
  evbuffer_freeze(out, 1);
  return n < 0 && errno != EAGAIN ? 0 : 1;
}

void SocketTransport::resume_input() { resume_command_input(user_); }

void SocketTransport::close() {
  if (user_->ev_buffer) {
    if (user_->ssl) {
      SSL_set_shutdown(user_->ssl, SSL_RECEIVED_SHUTDOWN);
      SSL_shutdown(user_->ssl);
      user_->ssl = nullptr;  // the stream owns it and frees it
    }
    bufferevent_free(user_->ev_buffer);
    user_->ev_buffer = nullptr;
  }
  free_command_event();
}

void on_user_read(bufferevent *, void *arg) {
  if (!arg) {
    debug_message("on_user_read: user == NULL, Driver BUG.");
    return;
  }
  get_user_data(static_cast<interactive_t *>(arg));
}

void on_user_write(bufferevent *, void *arg) {
  if (!arg) debug_message("on_user_write: user == NULL, Driver BUG.");
}

void on_user_events(bufferevent *, short events, void *arg) {
  auto *user = static_cast<interactive_t *>(arg);
  if (!user) {
    debug_message("on_user_events: user == NULL, Driver BUG.");
    return;
  }
  if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) {
    user->iflags |= IFLAG_NET_DEAD;
    // Before the logon the record has no object of its own; the logon
    // then finds it dead and frees it.  Once a stop is asked no "net_dead"
    // begins: the shutdown ends the connection with the rest.
    if (user->ob && user->ob->interactive == user && !stop_asked()) remove_interactive(user->ob, 0);
    return;
  }
  debug_log(DBG_event, "on_user_events: ignored unknown events: %d\n", events);
}

interactive_t *connection_of(object_t *ob) {
  return ob && !(ob->flags & O_DESTRUCTED) ? ob->interactive : nullptr;
}

void count_read(interactive_t *user, size_t n) {
  inet_in_packets++;
  inet_in_volume += n;
  port_def_t &port = external_port[user->external_port];
  port.in_packets++;
  port.in_volume += n;
}

// A new string of len bytes on the stack, cut to "maximum string length".
void push_text(const char *text, size_t len) {
  // Never inside a character: a cut sequence would make the whole string
  // invalid, and LPC would refuse it.
  len = string_length_kept(text, len);
  char *s = int_new_string(static_cast<uint32_t>(len));
  std::memcpy(s, text, len);
  s[len] = '\0';
  push_malloced_string(s);
}

void push_scrubbed(const char *data, size_t len) {
  if (u8_validate(data, len)) {
    push_text(data, len);
    return;
  }
  std::string text = u8_scrub(data, len);
  push_text(text.data(), text.size());
}

namespace {

// Largest piece taken from the stream at once.
constexpr size_t READ_CHUNK = 65536;

bool closing(const interactive_t *user) {
  return (user->iflags & (IFLAG_CLOSING | IFLAG_NET_DEAD)) != 0;
}

// The value on top of the stack goes to the user's "process_input", with
// the user as this_player() so that what it writes reaches the connection;
// errors are caught.  False when the connection ended meanwhile, or when a
// stop is asked: then the value is dropped, and the rest of what was read
// waits for the shutdown.
bool call_process_input(interactive_t *user) {
  if (stop_asked()) {
    pop_stack();
    return false;
  }
  object_t *ob = user->ob;
  save_command_giver(ob);
  {
    eval_reentry_t reentry;
    safe_apply("process_input", ob, 1, ORIGIN_DRIVER);
  }
  restore_command_giver();
  return !closing(user);
}

// Every line of an ascii connection goes to "process_input" at once.
void read_lines(interactive_t *user, evbuffer *in) {
  while (evbuffer_get_length(in) > 0 && !closing(user)) {
    bool dropped;
    int want = line_read_amount(*user, &dropped);
    if (!user->reserve(std::min<int>(want, static_cast<int>(evbuffer_get_length(in))) + 1)) {
      // No memory for more input: the connection cannot go on.
      remove_interactive(user->ob, 0);
      return;
    }
    if (dropped) user->iflags |= IFLAG_DISCARD_LINE;
    size_t take = std::min(static_cast<size_t>(want), evbuffer_get_length(in));
    int n = evbuffer_remove(in, user->text + user->text_end, take);
    if (n <= 0) return;
    count_read(user, static_cast<size_t>(n));
    user->text_end += n;
    size_t len;
    while (char *line = line_next(*user, &len)) {
      // The rest of a line dropped for its length goes, with its line end.
      if (user->iflags & IFLAG_DISCARD_LINE) {
        user->iflags &= ~IFLAG_DISCARD_LINE;
        continue;
      }
      if (user->ob->flags & O_DESTRUCTED) continue;
      // No character set applies to these lines, but a string that is not
      // UTF-8 cannot reach LPC: its bad bytes become U+FFFD.
      push_scrubbed(line, len);
      if (!call_process_input(user)) return;
    }
  }
}

// Each piece read on a binary connection goes to "process_input" as a
// buffer.
void read_binary(interactive_t *user, evbuffer *in) {
  while (evbuffer_get_length(in) > 0 && !closing(user)) {
    size_t n = std::min(evbuffer_get_length(in), static_cast<size_t>(INPUT_BUFFER_SIZE));
    count_read(user, n);
    error_context_t econ;
    save_context(&econ);
    try {
      buffer_t *buf = allocate_buffer(static_cast<int32_t>(n));
      evbuffer_remove(in, buf->item, n);
      svalue_t v;
      v.type = T_BUFFER;
      v.subtype = 0;
      v.u.buf = buf;
      push_svalue(&v);
      free_buffer(buf);
    } catch (const lpc_error_t &) {
      restore_context(&econ);
      pop_context(&econ);
      evbuffer_drain(in, n);
      continue;
    }
    pop_context(&econ);
    if (!call_process_input(user)) return;
  }
}

// A frame's value, or undefined when its text does not decode, goes to
// "process_input"; a bad length closes the connection.
void read_frames(interactive_t *user, evbuffer *in) {
  while (evbuffer_get_length(in) > 0 && !closing(user)) {
    size_t avail = std::min(evbuffer_get_length(in), READ_CHUNK);
    const char *data = reinterpret_cast<const char *>(evbuffer_pullup(in, static_cast<ssize_t>(avail)));
    size_t used;
    mud_frame_state state = mud_frame_feed(*user, data, avail, &used);
    evbuffer_drain(in, used);
    count_read(user, used);
    if (state == mud_frame_state::need_more) continue;
    if (state != mud_frame_state::complete) {
      debug_message("MUD frame of %s refused: %s; closing the connection.\n",
                    sockaddr_to_string(reinterpret_cast<sockaddr *>(&user->addr), user->addrlen),
                    state == mud_frame_state::bad_length ? "bad length" : "out of memory");
      remove_interactive(user->ob, 0);
      return;
    }
    size_t len;
    char *body = mud_frame_body(*user, &len);
    svalue_t value;
    value.type = T_NUMBER;
    value.subtype = 0;
    value.u.number = 0;
    error_context_t econ;
    save_context(&econ);
    try {
      if (restore_svalue(body, &value) != 0) value = const0u;
    } catch (const lpc_error_t &) {
      restore_context(&econ);
      value = const0u;
    }
    pop_context(&econ);
    // The stack takes the value's reference.
    *++sp = value;
    if (!call_process_input(user)) return;
  }
}

}  // namespace

void get_user_data(interactive_t *user) {
  debug_log(DBG_connections, "get_user_data: USER %d\n", user->fd);
  if (!user->ev_buffer || closing(user)) return;
  if (!user->ob || user->ob->interactive != user) {
    // Before the logon only the telnet parser reads: what the client
    // reports goes to the master (the record's object until then), while
    // typed lines wait in the buffer for the user object.  Other port kinds
    // leave their input in the stream until the logon.
    if (user->connection_type != PORT_TELNET || !master_ob || (master_ob->flags & O_DESTRUCTED)) {
      return;
    }
    user->ob = master_ob;
  }
  evbuffer *in = bufferevent_get_input(user->ev_buffer);
  debug_log(DBG_connections, "get_user_data: read on fd %d\n", user->fd);
  switch (user->connection_type) {
    case PORT_TELNET:
      read_command_input(user, in);
      break;
    case PORT_BINARY:
      read_binary(user, in);
      break;
    case PORT_ASCII:
      read_lines(user, in);
      break;
    case PORT_MUD:
      read_frames(user, in);
      break;
    default:
      break;
  }
}

void clear_default_err_message(interactive_t *user) {
  if (user->default_err_message.s) {
    if (user->iflags & IFLAG_FAIL_FUNCTION) {
      free_funp(user->default_err_message.f);
    } else {
      free_string(const_cast<char *>(user->default_err_message.s));
    }
    user->default_err_message.s = nullptr;
  }
  user->iflags &= ~IFLAG_FAIL_FUNCTION;
}

namespace {

std::vector<interactive_t *> records_to_free;
event *free_event = nullptr;

void free_released_records(evutil_socket_t, short, void *) { free_released_user_records(); }

}  // namespace

void free_released_user_records() {
  for (interactive_t *user : records_to_free) delete user;
  records_to_free.clear();
}

void release_user_record(interactive_t *user) {
  records_to_free.push_back(user);
  if (!g_event_base) return;
  if (!free_event) free_event = evtimer_new(g_event_base, free_released_records, nullptr);
  timeval zero{0, 0};
  if (free_event) event_add(free_event, &zero);
}
