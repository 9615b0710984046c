#include "packages/sockets/socket_events.h"

#include <event2/event.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "backend_libevent.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "packages/sockets/socket_address.h"
#include "packages/sockets/socket_frames.h"
#include "packages/sockets/socket_io.h"
#include "packages/sockets/socket_table.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/shutdown.h"
#include "vm/internal/simulate.h"

namespace {

// One read event's receive area, room before it for the bytes a text
// stream held from its last receive, and room for a NUL after it.
char recv_space[SOCKET_HELD_MAX + SOCKET_RECV_MAX + 1];
char *const recv_area = recv_space + SOCKET_HELD_MAX;

bool retry_later(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

// n bytes of a stream (received at recv_area) to its read callback.  A text
// stream's held bytes go before them, and a character they end inside waits
// for the next receive.
void deliver_stream(int d, size_t n) {
  lpc_socket_t &s = socket_entry(d);
  bool binary = s.flags & SF_BINARY;
  char *data = recv_area;
  if (!binary) {
    data -= s.held_len;
    n += take_held_text(s, data);
    n = hold_split_char(s, data, n);
    if (n == 0) return;
  }
  push_number(d);
  push_socket_data(data, n, binary);
  call_callback(d, SF_READ_FUNCTION, 2);
}

// A failed connection: the close routine with the close callback.  A
// character the stream ended inside reaches the read callback first, as
// U+FFFD.
void connection_failed(int d) {
  lpc_socket_t &s = socket_entry(d);
  if (s.held_len) {
    uint32_t serial = s.serial;
    char held[SOCKET_HELD_MAX];
    size_t n = take_held_text(s, held);
    push_number(d);
    push_socket_data(held, n, false);
    call_callback(d, SF_READ_FUNCTION, 2);
    // The callback may have closed the socket, and another taken its entry.
    if (s.serial != serial || s.state <= STATE_CLOSING) return;
  }
  s.flags |= SF_DEAD;
  socket_close(d, CLOSE_ANY_OWNER | CLOSE_NOTIFY | CLOSE_AFTER_FLUSH);
}

// A receive that gave n: true when the caller goes on with n > 0 bytes.
// Would-block and interrupted are retried on the next event; the end of
// the stream and other errors fail the connection.
bool received(int d, ssize_t n) {
  if (n > 0) return true;
  if (n < 0) {
    int err = errno;
    if (retry_later(err)) return false;
    debug_log(DBG_sockets, "read_socket_handler: %d (fd %d), error: (%d) %s.\n", d,
              static_cast<int>(socket_entry(d).fd), err, std::strerror(err));
  }
  connection_failed(d);
  return false;
}

// The sender of a datagram as "host port"; empty when it cannot be rendered.
void push_sender(const sockaddr_storage &addr, socklen_t len) {
  std::string host;
  int port;
  if (!render_socket_address(addr, len, &host, &port)) {
    debug_log(DBG_sockets, "socket_read_select_handler: bad addr\n");
    push_constant_string("");
    return;
  }
  copy_and_push_string((host + " " + std::to_string(port)).c_str());
}

void read_datagram(int d) {
  lpc_socket_t &s = socket_entry(d);
  sockaddr_storage from{};
  socklen_t from_len = sizeof from;
  ssize_t n = recvfrom(static_cast<int>(s.fd), recv_area, SOCKET_RECV_MAX, 0,
                       reinterpret_cast<sockaddr *>(&from), &from_len);
  if (n < 0) {
    received(d, n);
    return;
  }
  // An empty datagram is data like any other: it does not end the socket.
  count_socket_in(s, static_cast<int>(n));
  recv_area[n] = '\0';
  push_number(d);
  push_datagram_data(recv_area, static_cast<size_t>(n), s.flags & SF_BINARY);
  push_sender(from, from_len);
  call_callback(d, SF_READ_FUNCTION, 3);
}

void read_stream(int d) {
  lpc_socket_t &s = socket_entry(d);
  ssize_t n = recv(static_cast<int>(s.fd), recv_area, SOCKET_RECV_MAX, 0);
  if (!received(d, n)) return;
  count_socket_in(s, static_cast<int>(n));
  recv_area[n] = '\0';
  deliver_stream(d, static_cast<size_t>(n));
}

void read_tls(int d) {
  lpc_socket_t &s = socket_entry(d);
  ERR_clear_error();
  int n = SSL_read(s.ssl, recv_area, SOCKET_RECV_MAX);
  if (n <= 0) {
    int e = SSL_get_error(s.ssl, n);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
    debug_log(DBG_sockets, "SSL error: %s.\n", ERR_error_string(ERR_get_error(), nullptr));
    connection_failed(d);
    return;
  }
  count_socket_in(s, n);
  recv_area[n] = '\0';
  // Decrypted bytes the session already holds raise no socket event: the
  // read event is made active again for them.
  bool more = SSL_pending(s.ssl) > 0;
  uint32_t serial = s.serial;
  deliver_stream(d, static_cast<size_t>(n));
  if (more && s.serial == serial && s.state == STATE_DATA_XFER && s.ev_read) {
    event_active(s.ev_read, EV_READ, 1);
  }
}

// At most the rest of one header and one piece of the body per event.
void read_frames(int d) {
  lpc_socket_t &s = socket_entry(d);
  int max_len = CONFIG_INT(CFG_MAX_BYTE_TRANSFER);
  if (s.flags & SF_HEADER) {
    frame_want_t want = mud_frame_want(s);
    ssize_t n = recv(static_cast<int>(s.fd), want.dst, static_cast<size_t>(want.len), 0);
    if (!received(d, n)) return;
    count_socket_in(s, static_cast<int>(n));
    frame_step step = mud_frame_got(s, static_cast<int>(n), max_len);
    if (step == frame_step::more) return;
    if (step != frame_step::body_ready) {
      debug_log(DBG_sockets, "read_socket_handler: %d: bad frame length.\n", d);
      connection_failed(d);
      return;
    }
  }
  frame_want_t want = mud_frame_want(s);
  ssize_t n = recv(static_cast<int>(s.fd), want.dst, static_cast<size_t>(want.len), 0);
  if (!received(d, n)) return;
  count_socket_in(s, static_cast<int>(n));
  if (mud_frame_got(s, static_cast<int>(n), max_len) != frame_step::complete) return;
  push_number(d);
  svalue_t value;
  mud_frame_value(s.r_buf, &value);
  sp++;
  *sp = value;
  mud_frame_reset(s);
  call_callback(d, SF_READ_FUNCTION, 2);
}

void tls_handshake_step(int d, bool server) {
  lpc_socket_t &s = socket_entry(d);
  ERR_clear_error();
  int rc = server ? SSL_accept(s.ssl) : SSL_connect(s.ssl);
  if (rc == 1) {
    s.state = STATE_DATA_XFER;
    s.flags |= SF_BLOCKED;
    debug_log(DBG_sockets, server ? "handle_tls_server_handshake: TLS: handshake successful\n"
                                  : "handle_tls_handshake: TLS: handshake successful\n");
    if (s.ev_write) event_add(s.ev_write, nullptr);
    socket_write_select_handler(d);
    return;
  }
  int e = SSL_get_error(s.ssl, rc);
  if (e == SSL_ERROR_WANT_READ) return;
  if (e == SSL_ERROR_WANT_WRITE) {
    if (s.ev_write) event_add(s.ev_write, nullptr);
    return;
  }
  debug_log(DBG_sockets, server ? "STATE_HANDSHAKE: SSL_accept error: %s.\n" : "STATE_HANDSHAKE: SSL_connect error: %s.\n",
            ERR_error_string(ERR_get_error(), nullptr));
  s.flags &= static_cast<uint16_t>(~SF_BLOCKED);
  // A failed handshake frees the descriptor without a callback.
  socket_close(d, CLOSE_ANY_OWNER);
}

}  // namespace

void new_lpc_socket_event_listener(int d, lpc_socket_t *s, evutil_socket_t fd) {
  s->ev_data = new lpc_socket_event_data{d};
  s->ev_read = event_new(g_event_base, fd, EV_READ | EV_PERSIST, on_lpc_sock_read, s->ev_data);
  s->ev_write = event_new(g_event_base, fd, EV_WRITE, on_lpc_sock_write, s->ev_data);
}

void call_callback(int d, int kind, int num_arg) {
  lpc_socket_t &s = socket_entry(d);
  string_or_func cb = kind == SF_READ_FUNCTION    ? s.read_callback
                      : kind == SF_WRITE_FUNCTION ? s.write_callback
                                                  : s.close_callback;
  if (!cb.s) {
    pop_n_elems(num_arg);
    return;
  }
  eval_reentry_t reentry;
  if (s.flags & kind) {
    // The callback may close the socket and so release the pointer.
    safe_call_function_pointer(cb.f, num_arg, true);
    return;
  }
  object_t *owner = s.owner_ob;
  // Names starting with "#" are refused when they are set; none gets here.
  if (cb.s[0] == '#' || !owner || (owner->flags & O_DESTRUCTED)) {
    pop_n_elems(num_arg);
    return;
  }
  const char *name = ref_string(cb.s);
  safe_apply(name, owner, num_arg, ORIGIN_INTERNAL);
  free_string(name);
}

void on_lpc_sock_read(evutil_socket_t fd, short what, void *arg) {
  // The events of many sockets come due in one turn of the loop, each a
  // callback of its own: once a stop is asked none begins.
  if (stop_asked()) return;
  int d = static_cast<lpc_socket_event_data *>(arg)->idx;
  debug_log(DBG_event, "Got an event on socket %lld:%s%s%s%s \n", static_cast<long long>(fd),
            (what & EV_TIMEOUT) ? " timeout" : "", (what & EV_READ) ? " read" : "",
            (what & EV_WRITE) ? " write" : "", (what & EV_SIGNAL) ? " signal" : "");
  lpc_socket_t &s = socket_entry(d);
  debug_log(DBG_sockets, "read_socket_handler: fd %d state %s\n", d, socket_states[s.state]);
  switch (s.state) {
    case STATE_CLOSED:
    case STATE_CLOSING:
      return;
    case STATE_UNBOUND:
      debug_message("socket_read_select_handler: read on unbound socket %i\n", d);
      connection_failed(d);
      return;
    case STATE_BOUND:
      if (s.mode == MODE_DATAGRAM) {
        read_datagram(d);
      } else {
        connection_failed(d);
      }
      return;
    case STATE_LISTEN:
      s.flags |= SF_ACCEPT_PENDING;
      push_number(d);
      call_callback(d, SF_READ_FUNCTION, 1);
      return;
    case STATE_HANDSHAKE:
      if (s.flags & SF_TLS) {
        handle_tls_step(d);
        return;
      }
      debug_log(DBG_sockets, "read_socket_handler: STATE_HANDSHAKE unsupported mode.\n");
      [[fallthrough]];
    case STATE_DATA_XFER:
      if (s.mode == MODE_MUD) {
        read_frames(d);
      } else if (s.mode == MODE_STREAM_TLS || s.mode == MODE_STREAM_TLS_BINARY) {
        read_tls(d);
      } else {
        read_stream(d);
      }
      return;
  }
}

void on_lpc_sock_write(evutil_socket_t fd, short what, void *arg) {
  if (stop_asked()) return;
  int d = static_cast<lpc_socket_event_data *>(arg)->idx;
  debug_log(DBG_event, "Got an event on socket %lld:%s%s%s%s \n", static_cast<long long>(fd),
            (what & EV_TIMEOUT) ? " timeout" : "", (what & EV_READ) ? " read" : "",
            (what & EV_WRITE) ? " write" : "", (what & EV_SIGNAL) ? " signal" : "");
  socket_write_select_handler(d);
}

void handle_tls_step(int d) { tls_handshake_step(d, socket_entry(d).flags & SF_TLS_ACCEPTED); }
