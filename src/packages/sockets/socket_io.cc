/*
 * Sends LPC values on sockets and closes the sockets. socket_write checks the call, turns the
 * value into bytes and tries to send them once; what a stream could not take may stay in the
 * entry's w_buf, w_off and w_len with SF_BLOCKED set. The write event then runs
 * socket_write_select_handler, which sends the rest and calls the write callback. socket_close
 * either releases the entry at once or, with output pending, leaves it in STATE_CLOSING for that
 * handler to finish. Callbacks can close or replace an entry, so its serial is compared after they
 * return.
 */
#include "packages/sockets/socket_io.h"

#include <event2/event.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/internal/log.h"
#include "packages/core/string_value.h"
#include "packages/sockets/socket_address.h"
#include "packages/sockets/socket_events.h"
#include "packages/sockets/socket_table.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/saved_value.h"
#include "vm/internal/simulate.h"

namespace {

bool is_tls(const lpc_socket_t &s) { return s.flags & SF_TLS; }

// malloc(0) may return null, so at least one byte is asked for and null can only mean that memory
// ran out.
void *checked_malloc(size_t n) {
  void *p = std::malloc(n ? n : 1);
  if (!p) fatal("Out of memory");
  return p;
}

// The bytes a stream write sends: a fresh copy, its length in *len; null
// with *result set when nothing is sent.
char *stream_bytes(const svalue_t *msg, size_t *len, int *result) {
  *result = SE_SUCCESS;
  switch (msg->type) {
    case T_ARRAY: {
      const array_t *arr = msg->u.arr;
      if (arr->size == 0) {
        debug_log(DBG_sockets, "socket_write: trying to send 0 length array, ignored.\n");
        return nullptr;
      }
      *len = static_cast<size_t>(arr->size) * 4;
      auto *out = static_cast<char *>(checked_malloc(*len));
      for (int i = 0; i < arr->size; i++) {
        // An element that is neither a number nor a real keeps this zero, so element i is at byte
        // 4 * i whatever the types are.
        uint32_t word = 0;
        const svalue_t &item = arr->item[i];
        if (item.type == T_NUMBER) {
          // Only the low 32 bits are sent: 0x100000001 goes out as 1. The word is in host byte
          // order, unlike the length of a MUD frame.
          word = static_cast<uint32_t>(item.u.number);
        } else if (item.type == T_REAL) {
          uint64_t bits;
          std::memcpy(&bits, &item.u.real, sizeof bits);
          word = static_cast<uint32_t>(bits);
        }
        std::memcpy(out + static_cast<size_t>(i) * 4, &word, 4);
      }
      return out;
    }
    case T_BUFFER: {
      if (msg->u.buf->size == 0) {
        debug_log(DBG_sockets, "socket_write: trying to send 0 length buffer, ignored.\n");
        return nullptr;
      }
      *len = msg->u.buf->size;
      auto *out = static_cast<char *>(checked_malloc(*len));
      std::memcpy(out, msg->u.buf->item, *len);
      return out;
    }
    case T_STRING: {
      *len = svalue_strlen(msg);
      if (*len == 0) {
        debug_log(DBG_sockets, "socket_write: trying to send 0 length string, ignored.\n");
        return nullptr;
      }
      // No NUL is sent after the string; the receiver has to find its end by other means.
      auto *out = static_cast<char *>(checked_malloc(*len));
      std::memcpy(out, msg->u.string, *len);
      return out;
    }
    default:
      *result = SE_TYPE;
      return nullptr;
  }
}

// A MUD frame of the value: the big-endian body length, the saved text and
// its NUL.  Raises the saved-value nesting error for too deep a value.
char *frame_bytes(svalue_t *msg, size_t *len) {
  std::string text;
  // This can raise, so it runs before the frame's buffer is allocated.
  save_svalue(msg, text);
  // The body is the text and its NUL; values the text leaves out
  // (functions, buffers) are a frame of the NUL alone.
  size_t body = text.size() + 1;
  *len = body + 4;
  auto *out = static_cast<char *>(checked_malloc(*len));
  // The length counts the NUL but not itself: a saved text of 5 bytes gives the word 6 and 10
  // bytes in all.
  uint32_t word = htonl(static_cast<uint32_t>(body));
  std::memcpy(out, &word, 4);
  std::memcpy(out + 4, text.c_str(), body);
  return out;
}

// Sends straight from the value's own memory, in one call. Nothing is kept for later: a datagram
// that would block is reported as SE_SENDTO like other failures, and the socket stays open.
int send_datagram(lpc_socket_t &s, const svalue_t *msg, const sockaddr_storage &to, socklen_t to_len) {
  const char *data;
  size_t len;
  if (msg->type == T_STRING) {
    data = msg->u.string;
    len = svalue_strlen(msg);
  } else if (msg->type == T_BUFFER) {
    data = reinterpret_cast<const char *>(msg->u.buf->item);
    len = msg->u.buf->size;
  } else {
    return SE_TYPE;
  }
  ssize_t n = sendto(static_cast<int>(s.fd), data, len, MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr *>(&to), to_len);
  if (n < 0) {
    debug_log(DBG_sockets, "socket_write: sendto error: %s.\n", std::strerror(errno));
    return SE_SENDTO;
  }
  count_socket_out(s, static_cast<int>(n));
  return SE_SUCCESS;
}

// Hands buf over to the entry. It must be the start of the allocation, because w_buf is freed
// later; progress is kept in w_off alone. SF_BLOCKED makes socket_write refuse further stream
// data, so the pending buffer is not overwritten.
void keep_pending(int d, char *buf, int off, int left) {
  lpc_socket_t &s = socket_entry(d);
  s.flags |= SF_BLOCKED;
  s.w_buf = buf;
  s.w_off = off;
  s.w_len = left;
  if (s.ev_write) event_add(s.ev_write, nullptr);
}

// Sends a stream or MUD-mode copy once; takes ownership of buf.
int send_once(int d, char *buf, size_t len) {
  lpc_socket_t &s = socket_entry(d);
  if (is_tls(s)) {
    // SSL_get_error also looks at the thread's error queue, so an entry left there by an earlier
    // call could be taken for a failure of this one.
    ERR_clear_error();
    int n = SSL_write(s.ssl, buf, static_cast<int>(len));
    if (n > 0) {
      count_socket_out(s, n);
      if (static_cast<size_t>(n) == len) {
        std::free(buf);
        return SE_SUCCESS;
      }
      debug_log(DBG_sockets, "socket_write: wrote %d out of %d bytes, will call back.\n", n,
                static_cast<int>(len));
      // After 10 of 25 bytes, w_off is 10 and w_len is 15.
      keep_pending(d, buf, n, static_cast<int>(len) - n);
      return SE_CALLBACK;
    }
    int e = SSL_get_error(s.ssl, n);
    int err = errno;
    if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ ||
        (e == SSL_ERROR_SYSCALL && (err == EINTR || err == EAGAIN || err == EWOULDBLOCK))) {
      debug_log(DBG_sockets, e == SSL_ERROR_WANT_WRITE  ? "socket_write: SSL_ERROR_WANT_WRITE.\n"
                             : e == SSL_ERROR_WANT_READ ? "socket_write: SSL_ERROR_WANT_READ.\n"
                             : err == EINTR             ? "socket_write: EINTR.\n"
                                                        : "socket_write: EWOULDBLOCK.\n");
      // Unlike the plain socket below, the whole buffer is kept: OpenSSL expects an unfinished
      // SSL_write to be repeated with the same data.
      keep_pending(d, buf, 0, static_cast<int>(len));
      return SE_CALLBACK;
    }
    unsigned long code = ERR_get_error();
    debug_log(DBG_sockets, "ssl_write: lpc socket %d (real fd %lld) error: %s.\n", d,
              static_cast<long long>(s.fd), std::strerror(err));
    debug_log(DBG_sockets, "ssl error: %s\n", ERR_error_string(code, nullptr));
  } else {
    // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error instead of a SIGPIPE
    // that could end the process.
    ssize_t n = send(static_cast<int>(s.fd), buf, len, MSG_NOSIGNAL);
    if (n >= 0) {
      count_socket_out(s, static_cast<int>(n));
      if (static_cast<size_t>(n) == len) {
        std::free(buf);
        return SE_SUCCESS;
      }
      debug_log(DBG_sockets, "socket_write: wrote %d out of %d bytes, will call back.\n",
                static_cast<int>(n), static_cast<int>(len));
      keep_pending(d, buf, static_cast<int>(n), static_cast<int>(len - static_cast<size_t>(n)));
      return SE_CALLBACK;
    }
    int err = errno;
    // Nothing was sent and nothing is kept, so no write callback follows from this call; the LPC
    // caller has to write again.
    if (err == EINTR) {
      std::free(buf);
      return SE_INTERRUPTED;
    }
    if (err == EAGAIN || err == EWOULDBLOCK) {
      std::free(buf);
      return SE_WOULD_BLOCK;
    }
    debug_log(DBG_sockets, "socket_write: lpc socket %d (real fd %lld) send error: %s.\n", d,
              static_cast<long long>(s.fd), std::strerror(err));
  }
  std::free(buf);
  // SF_DEAD keeps socket_close from waiting for a flush. The close callback runs inside this call,
  // before the writer sees SE_SEND.
  s.flags |= SF_DEAD;
  socket_close(d, CLOSE_ANY_OWNER | CLOSE_NOTIFY | CLOSE_AFTER_FLUSH);
  return SE_SEND;
}

}  // namespace

int socket_write(int d, svalue_t *message, const char *address) {
  if (!valid_descriptor(d)) return SE_FD_RANGE;
  lpc_socket_t &s = socket_entry(d);
  if (s.state < STATE_UNBOUND) return SE_CLOSED;
  if (s.owner_ob != current_object) return SE_SECURITY;
  sockaddr_storage to{};
  socklen_t to_len = 0;
  if (s.mode == MODE_DATAGRAM) {
    // A datagram needs its target with each write, while a stream refuses an address because its
    // peer is fixed.
    if (!address) return SE_NOT_BOUND;
    if (!parse_socket_address(address, &to, &to_len)) return SE_BAD_ADDR;
  } else {
    if (s.state != STATE_DATA_XFER) return SE_NOT_CONNECTED;
    if (address) return SE_BAD_ADDR;
    if (s.flags & SF_BLOCKED) return SE_ALREADY;
  }
  if (s.mode >= NUM_SOCKET_MODES) return SE_MODE;
  if (s.mode == MODE_DATAGRAM) return send_datagram(s, message, to, to_len);
  size_t len = 0;
  char *buf;
  if (s.mode == MODE_MUD) {
    // Only an object as the message itself is refused here; values inside an array are left to
    // save_svalue.
    if (message->type == T_OBJECT) return SE_TYPE;
    buf = frame_bytes(message, &len);
  } else {
    int result;
    buf = stream_bytes(message, &len, &result);
    if (!buf) return result;
  }
  return send_once(d, buf, len);
}

// Runs from the write event and directly after a successful TLS handshake. In the latter case
// SF_BLOCKED is set without a w_buf, so the sending part is skipped and the write callback tells
// the owner that the socket is ready.
void socket_write_select_handler(int d) {
  lpc_socket_t &s = socket_entry(d);
  debug_log(DBG_sockets, "write_socket_handler: lpc socket %d (real fd %lld) state %s\n", d,
            static_cast<long long>(s.fd), socket_states[s.state]);
  if (s.state == STATE_HANDSHAKE) {
    if (s.flags & SF_TLS) {
      handle_tls_step(d);
      return;
    }
    debug_log(DBG_sockets, "socket_write_select_handler: STATE_HANDSHAKE unsupported mode.\n");
  }
  // SF_BLOCKED marks that output or a write callback is due; without it the event has nothing to
  // do.
  if (!(s.flags & SF_BLOCKED) || (s.flags & SF_DEAD)) return;
  int pending = 0;
  socklen_t pending_len = sizeof pending;
  // Fetches, and thereby clears, the socket's pending error, which is where the failure of a
  // non-blocking connect shows up.
  if (getsockopt(static_cast<int>(s.fd), SOL_SOCKET, SO_ERROR, &pending, &pending_len) != 0) {
    debug_log(DBG_sockets, "write_socket_handler: getsockopt failure: %s.\n", std::strerror(errno));
  } else if (pending != 0) {
    if (pending == EAGAIN || pending == EWOULDBLOCK || pending == EINPROGRESS || pending == EINTR) return;
    debug_log(DBG_sockets, "write_socket_handler: getsockopt : %d (%s).\n", pending, std::strerror(pending));
    s.flags |= SF_DEAD;
    socket_close(d, CLOSE_ANY_OWNER | CLOSE_NOTIFY | CLOSE_AFTER_FLUSH);
    return;
  }
  if (s.w_buf) {
    bool failed = false;
    if (is_tls(s)) {
      ERR_clear_error();
      int n = SSL_write(s.ssl, s.w_buf + s.w_off, s.w_len);
      if (n > 0) {
        count_socket_out(s, n);
        // w_off and w_len move together, so their sum stays the length of the buffer.
        s.w_off += n;
        s.w_len -= n;
      } else {
        int e = SSL_get_error(s.ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          event_add(s.ev_write, nullptr);
          return;
        }
        unsigned long code = ERR_get_error();
        debug_log(DBG_sockets, "write_socket_handler: SSL_write error: %s.\n", std::strerror(errno));
        debug_log(DBG_sockets, "SSL Error: %s", ERR_error_string(code, nullptr));
        failed = true;
      }
    } else {
      ssize_t n = send(static_cast<int>(s.fd), s.w_buf + s.w_off, static_cast<size_t>(s.w_len), MSG_NOSIGNAL);
      if (n >= 0) {
        count_socket_out(s, static_cast<int>(n));
        s.w_off += static_cast<int>(n);
        s.w_len -= static_cast<int>(n);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        event_add(s.ev_write, nullptr);
        return;
      } else {
        debug_log(DBG_sockets, "write_socket_handler: lpc_socket %d (real fd %lld) write failed: %s, connection dead.\n",
                  d, static_cast<long long>(s.fd), std::strerror(errno));
        failed = true;
      }
    }
    if (failed) {
      s.flags |= SF_DEAD;
      // A closing socket has already lost its callbacks and owner, so it is closed without a
      // notice. CLOSE_AFTER_FLUSH is needed for socket_close to accept an entry in this state.
      if (s.state == STATE_CLOSING) {
        s.flags &= static_cast<uint16_t>(~SF_BLOCKED);
        socket_close(d, CLOSE_ANY_OWNER | CLOSE_AFTER_FLUSH);
      } else {
        socket_close(d, CLOSE_ANY_OWNER | CLOSE_NOTIFY | CLOSE_AFTER_FLUSH);
      }
      return;
    }
    if (s.w_len > 0) {
      // The write event is one-shot, so it has to be added again for the remaining bytes.
      event_add(s.ev_write, nullptr);
      return;
    }
    std::free(s.w_buf);
    s.w_buf = nullptr;
    s.w_off = 0;
  }
  // Cleared before the callback, so that the callback can write at once instead of getting
  // SE_ALREADY, and before the close, which would otherwise wait for a flush again.
  s.flags &= static_cast<uint16_t>(~SF_BLOCKED);
  if (s.state == STATE_CLOSING) {
    socket_close(d, CLOSE_ANY_OWNER | CLOSE_AFTER_FLUSH);
    return;
  }
  uint32_t serial = s.serial;
  push_number(d);
  call_callback(d, SF_WRITE_FUNCTION, 1);
  // The callback may itself have written more than the socket took. The event is armed for that
  // rest only if the entry is still the same open socket.
  if (s.serial == serial && s.state > STATE_CLOSING && s.w_buf && s.ev_write) {
    event_add(s.ev_write, nullptr);
  }
}

// Closing with pending output takes two calls: the first sets STATE_CLOSING and reports success,
// the second comes from the write handler with CLOSE_AFTER_FLUSH and releases the entry. In
// between, an ordinary close answers SE_CLOSED. The close callback runs only with CLOSE_NOTIFY,
// while the entry is still open.
int socket_close(int d, int flags) {
  if (!valid_descriptor(d)) return SE_FD_RANGE;
  lpc_socket_t &s = socket_entry(d);
  if (s.state == STATE_CLOSED) return SE_CLOSED;
  if (s.state == STATE_CLOSING && !(flags & CLOSE_AFTER_FLUSH)) return SE_CLOSED;
  if (!(flags & CLOSE_ANY_OWNER) && s.owner_ob != current_object) return SE_SECURITY;
  if (flags & CLOSE_NOTIFY) {
    debug_log(DBG_sockets, "socket_close: apply close callback\n");
    uint32_t serial = s.serial;
    push_number(d);
    call_callback(d, SF_CLOSE_FUNCTION, 1);
    // The callback may have closed the socket itself (and the entry may
    // have been taken again since).
    if (s.serial != serial || s.state == STATE_CLOSED) return SE_SUCCESS;
  }
  // A TLS session (and its context) stays until the entry is released: a
  // CLOSING stream still needs it to send its pending output.
  set_read_callback(d, {});
  set_write_callback(d, {});
  set_close_callback(d, {});
  if ((s.flags & SF_BLOCKED) && !(s.flags & SF_DEAD)) {
    // The pending output goes out first; the write handler then closes.
    // The owner may be destructed meanwhile: the entry forgets it.
    s.state = STATE_CLOSING;
    s.owner_ob = nullptr;
    s.release_ob = nullptr;
    return SE_SUCCESS;
  }
  release_socket(d);
  debug_log(DBG_sockets, "socket_close: closed lpc fd %d\n", d);
  return SE_SUCCESS;
}

// Frees what the entry owns without checking the owner, calling callbacks or sending pending
// output. The order matters: SSL_shutdown may still write its closing alert, so the descriptor has
// to be open.
void release_socket(int d) {
  lpc_socket_t &s = socket_entry(d);
  if (s.ssl) {
    SSL_shutdown(s.ssl);
    SSL_free(s.ssl);
    s.ssl = nullptr;
  }
  if (s.ssl_ctx) {
    SSL_CTX_free(s.ssl_ctx);
    s.ssl_ctx = nullptr;
  }
  // The events go before the ev_data record they carry and before the descriptor they watch is
  // closed.
  if (s.ev_read) event_free(s.ev_read);
  if (s.ev_write) event_free(s.ev_write);
  delete s.ev_data;
  if (s.fd >= 0) close(static_cast<int>(s.fd));
  std::free(s.r_buf);
  std::free(s.w_buf);
  clear_socket(d);
}

// Closes ob's sockets without a close callback; output still pending is sent first. Entries
// already in STATE_CLOSING are passed over, as they finish by themselves.
void close_referencing_sockets(object_t *ob) {
  for (size_t i = 0; i < lpc_socks.size(); i++) {
    if (lpc_socks[i].owner_ob == ob && lpc_socks[i].state > STATE_CLOSING) {
      socket_close(static_cast<int>(i), CLOSE_ANY_OWNER);
    }
  }
}

// Closing sockets are released too, so output still waiting in w_buf is dropped.
void close_all_lpc_sockets() {
  for (size_t i = 0; i < lpc_socks.size(); i++) {
    if (lpc_socks[i].state != STATE_CLOSED) release_socket(static_cast<int>(i));
  }
}
