// The socket efuns: creating, binding, listening, accepting, connecting,
// writing, closing, handing sockets between objects, and inspecting them.
#include <event2/event.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "net/fd_reserve.h"
#include "net/interactive.h"
#include "net/listen.h"
#include "packages/core/c_string_arg.h"
#include "packages/sockets/socket_address.h"
#include "packages/sockets/socket_efuns.h"
#include "packages/sockets/socket_events.h"
#include "packages/sockets/socket_io.h"
#include "packages/sockets/socket_table.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/master.h"
#include "vm/internal/simulate.h"

namespace {

// The remote address of d as "valid_socket" sees it.
void remote_host_port(int d, std::string *host, int *port) {
  *host = "";
  *port = 0;
  if (!valid_descriptor(d)) return;
  const lpc_socket_t &s = socket_entry(d);
  if (!render_socket_address(s.r_addr, static_cast<socklen_t>(s.r_addrlen), host, port)) {
    *host = "0.0.0.0";
    *port = 0;
  }
}

// "valid_socket" for an operation on descriptor d.
bool allowed(const char *what, int d) {
  // The efuns call this before the do_ functions test d, so the master can be asked about a closed
  // descriptor or about -1, and its refusal wins over a range error.
  std::string host;
  int port;
  remote_host_port(d, &host, &port);
  return check_valid_socket(what, d, get_socket_owner(d), host.c_str(), port);
}

// Common first checks: -5, -6, -7, or 0 when they pass.
int check_open_owned(int d) {
  // The range test must come first because the entry is read next. State is tested before
  // ownership, so a closed socket reports SE_CLOSED to any caller.
  if (!valid_descriptor(d)) return SE_FD_RANGE;
  const lpc_socket_t &s = socket_entry(d);
  if (s.state < STATE_UNBOUND) return SE_CLOSED;
  if (s.owner_ob != current_object) return SE_SECURITY;
  return 0;
}

// Setting the flag twice does no harm, so callers need not test whether ob already owns a socket.
void mark_owner(object_t *ob) { ob->flags |= O_OWNS_SOCKETS; }

// Prepares an entry for a new socket: values left in the slot are freed before being overwritten,
// and peer verification starts at 1, so LPC has to turn it off explicitly.
void start_options(lpc_socket_t &s) {
  for (svalue_t &opt : s.options) free_svalue(&opt, "socket options");
  for (svalue_t &opt : s.options) opt = const0u;
  s.options[SOCKOPT_TLS_VERIFY_PEER] = const1;
}

// Leaves an undefined 0 behind, so the T_STRING tests on the option fail until LPC sets it again.
void reset_option(lpc_socket_t &s, int option) {
  free_svalue(&s.options[option], "socket options");
  s.options[option] = const0u;
}

// Folds the plain binary modes into their base mode plus SF_BINARY: MODE_DATAGRAM_BINARY is stored
// as MODE_DATAGRAM, so the later tests against MODE_DATAGRAM cover both. The TLS modes keep their
// own number and are recognised by SF_TLS.
int do_create(int mode, const svalue_t *read_cb, const svalue_t *close_cb) {
  if (mode < 0 || mode >= NUM_SOCKET_MODES) return SE_MODE;
  bool datagram = mode == MODE_DATAGRAM || mode == MODE_DATAGRAM_BINARY;
  uint16_t flags = SF_HEADER;
  socket_mode stored = static_cast<socket_mode>(mode);
  if (mode == MODE_STREAM_BINARY) {
    stored = MODE_STREAM;
    flags |= SF_BINARY;
  } else if (mode == MODE_DATAGRAM_BINARY) {
    stored = MODE_DATAGRAM;
    flags |= SF_BINARY;
  } else if (mode == MODE_STREAM_TLS) {
    flags |= SF_TLS;
  } else if (mode == MODE_STREAM_TLS_BINARY) {
    flags |= SF_TLS | SF_BINARY;
  }
  // The callbacks are held locally and move into the table entry only once the descriptor is
  // ready. A datagram socket gets no close callback, whatever LPC passed.
  taken_callback_t on_read(read_cb);
  taken_callback_t on_close(datagram ? nullptr : close_cb);
  int fd = socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    debug_log(DBG_sockets, "socket_create: socket error: %s.\n", std::strerror(errno));
    return SE_CREATE;
  }
  if (!fd_leaves_builder_reserve(fd)) {
    debug_log(DBG_sockets, "socket_create: too few file descriptors left.\n");
    // No table entry refers to fd yet, so each failure from here to find_new_socket has to close
    // it directly.
    close(fd);
    return SE_NO_SOCKETS;
  }
  if (evutil_make_socket_nonblocking(fd) != 0) {
    debug_log(DBG_sockets, "socket_create: set_socket_nonblocking error: %s.\n", std::strerror(errno));
    close(fd);
    return SE_NONBLOCK;
  }
  // The entry is claimed after the steps that can return an error, so a failed create leaves no
  // half-filled slot.
  int d = find_new_socket();
  lpc_socket_t &s = socket_entry(d);
  new_lpc_socket_event_listener(d, &s, fd);
  s.fd = fd;
  s.flags = flags;
  set_read_callback(d, std::move(on_read));
  set_write_callback(d, {});
  set_close_callback(d, std::move(on_close));
  start_options(s);
  s.mode = stored;
  s.state = STATE_UNBOUND;
  s.owner_ob = current_object;
  mark_owner(current_object);
  debug_log(DBG_sockets, "socket_create: created socket %d mode %d fd %d\n", d, mode, fd);
  return d;
}

// Binds to the "host port" text if there is one, in which case the port argument is not used;
// otherwise to the configured address and port.
int do_bind(int d, int port, const char *address) {
  if (int rc = check_open_owned(d)) return rc;
  lpc_socket_t &s = socket_entry(d);
  if (s.state != STATE_UNBOUND) return SE_IS_BOUND;
  sockaddr_storage addr{};
  socklen_t addr_len = 0;
  if (address) {
    if (!parse_socket_address(address, &addr, &addr_len)) return SE_BAD_ADDR;
  } else {
    const char *mud_ip = config_str[CFG_MUD_IP];
    std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = s.mode == MODE_DATAGRAM ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_V4MAPPED;
    addrinfo *res = nullptr;
    // With no configured address the host is null, and AI_PASSIVE then yields the wildcard
    // address.
    int rc = getaddrinfo(mud_ip && *mud_ip ? mud_ip : nullptr, service.c_str(), &hints, &res);
    if (rc != 0 || !res) {
      debug_log(DBG_sockets, "socket_bind: getaddrinfo error: %s.\n", gai_strerror(rc));
      return SE_BAD_ADDR;
    }
    std::memcpy(&addr, res->ai_addr, res->ai_addrlen);
    addr_len = res->ai_addrlen;
    freeaddrinfo(res);
  }
  if (bind(static_cast<int>(s.fd), reinterpret_cast<sockaddr *>(&addr), addr_len) != 0) {
    debug_log(DBG_sockets, "socket_bind: bind error: %s.\n", std::strerror(errno));
    return errno == EADDRINUSE ? SE_ADDR_IN_USE : SE_BIND;
  }
  // The address is read back because the kernel may have chosen part of it: binding to port 0
  // stores the port really assigned.
  socklen_t len = sizeof s.l_addr;
  if (getsockname(static_cast<int>(s.fd), reinterpret_cast<sockaddr *>(&s.l_addr), &len) != 0) {
    debug_log(DBG_sockets, "socket_bind: getsockname error: %s.\n", std::strerror(errno));
    return SE_GETSOCKNAME;
  }
  s.l_addrlen = static_cast<int>(len);
  s.state = STATE_BOUND;
  // A datagram socket can receive as soon as it is bound, so reading starts here; a stream socket
  // waits for listen, accept or connect.
  if (s.mode == MODE_DATAGRAM && s.ev_read) event_add(s.ev_read, nullptr);
  return SE_SUCCESS;
}

int do_listen(int d, const svalue_t *callback) {
  if (int rc = check_open_owned(d)) return rc;
  lpc_socket_t &s = socket_entry(d);
  if (s.mode == MODE_DATAGRAM) return SE_MODE;
  if (s.state == STATE_UNBOUND) return SE_NOT_BOUND;
  // Whatever is neither unbound nor bound ends here, so a socket that already listens also gets
  // SE_IS_CONNECTED.
  if (s.state != STATE_BOUND) return SE_IS_CONNECTED;
  taken_callback_t on_read(callback);
  if (s.flags & SF_TLS) {
    const svalue_t &cert = s.options[SOCKOPT_TLS_CERT];
    const svalue_t &key = s.options[SOCKOPT_TLS_KEY];
    // Both options are needed to build a server context. A socket without one may still listen,
    // but do_accept then drops each connection with SE_ACCEPT.
    if (cert.type == T_STRING && key.type == T_STRING) {
      ssl_ctx_st *ctx = tls_server_init(cert.u.string, key.u.string);
      if (!ctx) return SE_LISTEN;
      // The old context is freed only after the new one exists, so a failed tls_server_init leaves
      // the socket as it was.
      if (s.ssl_ctx) SSL_CTX_free(s.ssl_ctx);
      s.ssl_ctx = ctx;
      // The context has been built from them, so both options are dropped; socket_get_option
      // returns 0 for them afterwards.
      reset_option(s, SOCKOPT_TLS_CERT);
      reset_option(s, SOCKOPT_TLS_KEY);
    } else {
      debug_log(DBG_sockets, "socket_listen: TLS socket %d listens without a certificate and key.\n", d);
    }
  }
  if (listen(static_cast<int>(s.fd), kListenBacklog) != 0) {
    debug_log(DBG_sockets, "socket_listen: listen error: %s.\n", std::strerror(errno));
    return SE_LISTEN;
  }
  // State and read callback change only after listen() succeeds, so after a failure the socket is
  // still bound and LPC can try again.
  s.state = STATE_LISTEN;
  set_read_callback(d, std::move(on_read));
  mark_owner(current_object);
  // A listening socket becomes readable when a connection is waiting, so the read event is what
  // announces clients.
  if (s.ev_read) event_add(s.ev_read, nullptr);
  return SE_SUCCESS;
}

// Takes one waiting connection from listener d and returns the descriptor of a new entry for it,
// or a negative error code.
int do_accept(int d, const svalue_t *read_cb, const svalue_t *write_cb) {
  if (int rc = check_open_owned(d)) return rc;
  if (socket_entry(d).mode == MODE_DATAGRAM) return SE_MODE;
  if (socket_entry(d).state != STATE_LISTEN) return SE_NOT_LISTENING;
  // The new socket shares the listener's close callback.
  taken_callback_t on_read(read_cb), on_write(write_cb);
  taken_callback_t on_close(socket_entry(d).close_callback, (socket_entry(d).flags & SF_CLOSE_FUNCTION) != 0);
  // Cleared before accept4 runs, so the pending mark is gone even when no connection can be taken.
  socket_entry(d).flags &= static_cast<uint16_t>(~SF_ACCEPT_PENDING);
  sockaddr_storage peer{};
  socklen_t peer_len = sizeof peer;
  int fd = accept4(static_cast<int>(socket_entry(d).fd), reinterpret_cast<sockaddr *>(&peer), &peer_len,
                   SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    // errno is saved at once because the logging call below may change it.
    int err = errno;
    if (err == EINTR) return SE_INTERRUPTED;
    // An empty queue is an ordinary outcome on a nonblocking listener, so it is returned without a
    // log line.
    if (err == EAGAIN || err == EWOULDBLOCK) return SE_WOULD_BLOCK;
    debug_log(DBG_sockets, "socket_accept: accept error: %s.\n", std::strerror(err));
    return SE_ACCEPT;
  }
  if (!fd_leaves_builder_reserve(fd)) {
    debug_log(DBG_sockets, "socket_accept: too few file descriptors left; connection closed.\n");
    close(fd);
    return SE_NO_SOCKETS;
  }
  int nd = find_new_socket();
  // The table may have grown: both references are taken after it.
  lpc_socket_t &listener = socket_entry(d);
  lpc_socket_t &s = socket_entry(nd);
  new_lpc_socket_event_listener(nd, &s, fd);
  s.fd = fd;
  // Only the binary and TLS traits are inherited. Flags about the listener's own situation, such
  // as SF_RELEASED, must not reach the new socket.
  s.flags = static_cast<uint16_t>(SF_HEADER | (listener.flags & (SF_BINARY | SF_TLS)));
  s.mode = listener.mode;
  socklen_t len = sizeof s.l_addr;
  // Asking the new fd gives the concrete local address even when the listener is bound to the
  // wildcard; the listener's address is only the fallback.
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&s.l_addr), &len) == 0) {
    s.l_addrlen = static_cast<int>(len);
  } else {
    s.l_addr = listener.l_addr;
    s.l_addrlen = listener.l_addrlen;
  }
  s.r_addr = peer;
  s.r_addrlen = static_cast<int>(peer_len);
  s.owner_ob = current_object;
  set_read_callback(nd, std::move(on_read));
  set_write_callback(nd, std::move(on_write));
  set_close_callback(nd, std::move(on_close));
  // Options are not copied from the listener: the new socket starts with the defaults, and its TLS
  // session comes from the listener's context.
  start_options(s);
  if (s.flags & SF_TLS) {
    if (!listener.ssl_ctx) {
      debug_log(DBG_sockets, "socket_accept: TLS socket %d has no certificate.\n", d);
      // The entry is already filled in, so failures from here on go through release_socket instead
      // of a bare close(fd).
      release_socket(nd);
      return SE_ACCEPT;
    }
    s.ssl = SSL_new(listener.ssl_ctx);
    if (!s.ssl || SSL_set_fd(s.ssl, fd) != 1) {
      release_socket(nd);
      return SE_ACCEPT;
    }
    // Only the session is set up here; the handshake itself is left to the events added below,
    // whereas do_connect takes a first step itself.
    s.flags |= SF_TLS_ACCEPTED;
    s.state = STATE_HANDSHAKE;
  } else {
    s.state = STATE_DATA_XFER;
  }
  mark_owner(current_object);
  if (s.ev_read) event_add(s.ev_read, nullptr);
  if (s.ev_write) event_add(s.ev_write, nullptr);
  return nd;
}

// A client context and session for d's connect; false when TLS cannot be set up.
bool start_tls_client(int d) {
  // A function-local static runs its initialiser once, so the library is set up on the first TLS
  // connect and skipped on later ones.
  static bool initialised = [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
    return true;
  }();
  (void)initialised;
  lpc_socket_t &s = socket_entry(d);
  // A failed poll matters only if the generator also reports that it lacks a seed.
  if (RAND_poll() == 0 && RAND_status() == 0) return false;
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return false;
  SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1_1);
  // With TLS 1.0 left on, leaving out 1.1 alone would cap the client at 1.0
  // (enabled versions must be contiguous): nothing older than 1.2 is spoken.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Not fatal, because a socket with verification off does not need the default roots; one with it
  // on has none of them to check a certificate against.
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    debug_log(DBG_sockets, "Warning: unable to load system default CA certificates.\n");
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, tls_verify_callback);
  // An earlier connect attempt may have left a context and session. An SSL object holds its own
  // reference to its context, so the context can be dropped first.
  if (s.ssl_ctx) SSL_CTX_free(s.ssl_ctx);
  s.ssl_ctx = ctx;
  if (s.ssl) SSL_free(s.ssl);
  s.ssl = SSL_new(ctx);
  if (!s.ssl || SSL_set_fd(s.ssl, static_cast<int>(s.fd)) != 1) return false;
  // Only the number 0 turns verification off; the default of 1 leaves it on.
  bool verify = !(s.options[SOCKOPT_TLS_VERIFY_PEER].type == T_NUMBER &&
                  s.options[SOCKOPT_TLS_VERIFY_PEER].u.number == 0);
  // Overrides for this session the SSL_VERIFY_PEER mode it took from the context.
  SSL_set_verify(s.ssl, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, tls_verify_callback);
  svalue_t &name = s.options[SOCKOPT_TLS_SNI_HOSTNAME];
  if (name.type == T_STRING) {
    SSL_set_tlsext_host_name(s.ssl, name.u.string);
    // With verification on, the certificate must also name this host (or
    // address), not just chain to a trusted root.
    if (verify) {
      in_addr ip4;
      in6_addr ip6;
      // An address literal has to be matched against the certificate's address entries, a name
      // against its host names, and the library takes the two through different calls.
      if (inet_pton(AF_INET, name.u.string, &ip4) == 1 || inet_pton(AF_INET6, name.u.string, &ip6) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.ssl), name.u.string);
      } else {
        SSL_set1_host(s.ssl, name.u.string);
      }
    }
    // The name serves one session: a later attempt has to set the option again.
    reset_option(s, SOCKOPT_TLS_SNI_HOSTNAME);
  }
  return true;
}

// Starts a stream connection and returns without waiting for it, so SE_SUCCESS means only that the
// attempt is under way. Unbound and bound sockets are both accepted.
int do_connect(int d, const char *address, const svalue_t *read_cb, const svalue_t *write_cb) {
  if (int rc = check_open_owned(d)) return rc;
  lpc_socket_t &s = socket_entry(d);
  if (s.mode == MODE_DATAGRAM) return SE_MODE;
  if (s.state == STATE_LISTEN) return SE_IS_LISTENING;
  if (s.state == STATE_HANDSHAKE || s.state == STATE_DATA_XFER) return SE_IS_CONNECTED;
  sockaddr_storage addr{};
  socklen_t addr_len = 0;
  if (!parse_socket_address(address, &addr, &addr_len)) return SE_BAD_ADDR;
  taken_callback_t on_read(read_cb), on_write(write_cb);
  s.r_addr = addr;
  s.r_addrlen = static_cast<int>(addr_len);
  set_read_callback(d, std::move(on_read));
  set_write_callback(d, std::move(on_write));
  mark_owner(current_object);
  // On a nonblocking socket connect() normally fails with EINPROGRESS; that case falls through and
  // is handled like an immediate success.
  if (connect(static_cast<int>(s.fd), reinterpret_cast<sockaddr *>(&addr), addr_len) != 0) {
    int err = errno;
    if (err == EINTR) return SE_INTERRUPTED;
    if (err != EINPROGRESS && err != EAGAIN && err != EWOULDBLOCK) {
      debug_log(DBG_sockets, "socket_connect: connect error: %s.\n", std::strerror(err));
      if (err == EALREADY) return SE_ALREADY;
      if (err == EADDRINUSE) return SE_ADDR_IN_USE;
      if (err == ECONNREFUSED) return SE_REFUSED;
      return SE_CONNECT;
    }
  }
  // A length of 0 means do_bind never ran, so the kernel picked the local address during
  // connect(). Failing to read it is logged but does not stop the connection.
  if (s.l_addrlen == 0) {
    socklen_t len = sizeof s.l_addr;
    if (getsockname(static_cast<int>(s.fd), reinterpret_cast<sockaddr *>(&s.l_addr), &len) == 0) {
      s.l_addrlen = static_cast<int>(len);
    } else {
      debug_log(DBG_sockets, "socket_connect: getsockname error: %s.\n", std::strerror(errno));
    }
  }
  // The session must exist before the events are added and handle_tls_step runs, since the
  // handshake works on it.
  if ((s.flags & SF_TLS) && !start_tls_client(d)) return SE_CONNECT;
  if (s.ev_read) event_add(s.ev_read, nullptr);
  if (s.ev_write) event_add(s.ev_write, nullptr);
  if (s.flags & SF_TLS) {
    // The state is set before the step, so a state that handle_tls_step sets is not overwritten
    // afterwards.
    s.state = STATE_HANDSHAKE;
    handle_tls_step(d);
  } else {
    s.state = STATE_DATA_XFER;
    // The TCP connection may still be in progress; a nonblocking connect shows its end by the
    // socket becoming writable, which the write event above watches for.
    s.flags |= SF_BLOCKED;
  }
  return SE_SUCCESS;
}

// Offers the socket to ob and runs the callback with d and ob as arguments. The hand-over succeeds
// only if ob calls socket_acquire during that callback, because do_acquire clears SF_RELEASED and
// this function looks at the flag afterwards.
int do_release(int d, object_t *ob, const svalue_t *callback) {
  if (int rc = check_open_owned(d)) return rc;
  lpc_socket_t &s = socket_entry(d);
  if (s.flags & SF_RELEASED) return SE_RELEASED;
  s.flags |= SF_RELEASED;
  s.release_ob = ob;
  // LPC run by the callback can close d, and the slot may then serve another socket; the serial
  // shows whether it is still the same one.
  uint32_t serial = s.serial;
  push_number(d);
  push_object(ob);
  {
    // Called from the efun: the running evaluation's limit bounds it.
    eval_reentry_t reentry;
    if (callback->type == T_FUNCTION) {
      safe_call_function_pointer(callback->u.fp, 2);
    } else {
      safe_apply(callback->u.string, ob, 2, ORIGIN_INTERNAL);
    }
  }
  if (s.serial != serial || s.state == STATE_CLOSED) return SE_NOT_RELEASED;
  // The flag is still set, so nobody acquired the socket. The offer is withdrawn and the caller
  // stays the owner.
  if (s.flags & SF_RELEASED) {
    s.flags &= static_cast<uint16_t>(~SF_RELEASED);
    s.release_ob = nullptr;
    return SE_NOT_RELEASED;
  }
  return SE_SUCCESS;
}

// Completes a release. The caller is not the owner yet, so check_open_owned cannot be used and the
// caller is compared with release_ob instead. The offer ends when do_release's callback returns,
// so the call has to come from inside it.
int do_acquire(int d, const svalue_t *read_cb, const svalue_t *write_cb, const svalue_t *close_cb) {
  if (!valid_descriptor(d)) return SE_FD_RANGE;
  lpc_socket_t &s = socket_entry(d);
  if (s.state < STATE_UNBOUND) return SE_CLOSED;
  if (!(s.flags & SF_RELEASED)) return SE_NOT_RELEASED;
  if (s.release_ob != current_object) return SE_SECURITY;
  taken_callback_t on_read(read_cb), on_write(write_cb), on_close(close_cb);
  s.flags &= static_cast<uint16_t>(~SF_RELEASED);
  s.owner_ob = current_object;
  s.release_ob = nullptr;
  mark_owner(current_object);
  // All three callbacks are replaced, so none of the former owner's stays attached to the socket.
  set_read_callback(d, std::move(on_read));
  set_write_callback(d, std::move(on_write));
  set_close_callback(d, std::move(on_close));
  return SE_SUCCESS;
}

// The status form of an address: "host.port", "*" for any host or port 0.
std::string status_address(const sockaddr_storage &addr, int len) {
  std::string host;
  int port;
  // A socket with no such address yet, length 0, gives an empty text. The wildcard host with port
  // 8000 gives "*.8000".
  if (!render_socket_address(addr, static_cast<socklen_t>(len), &host, &port)) return "";
  if (host == "0.0.0.0" || host == "::") host = "*";
  return host + "." + (port == 0 ? std::string("*") : std::to_string(port));
}

// Builds one status row: fd, state name, mode name, local address, remote address, owner. The
// caller receives the array's reference.
array_t *status_array(int d) {
  const lpc_socket_t &s = socket_entry(d);
  array_t *arr = allocate_empty_array(6);
  arr->item[0] = const0;
  arr->item[0].u.number = s.fd;
  // These two point into the static name tables, hence STRING_CONSTANT, while the addresses below
  // are fresh copies marked STRING_MALLOC.
  for (int i : {1, 2}) {
    arr->item[i].type = T_STRING;
    arr->item[i].subtype = STRING_CONSTANT;
  }
  arr->item[1].u.string = const_cast<char *>(socket_states[s.state]);
  arr->item[2].u.string = const_cast<char *>(socket_modes[s.mode]);
  std::string local = status_address(s.l_addr, s.l_addrlen);
  std::string remote = status_address(s.r_addr, s.r_addrlen);
  arr->item[3].type = arr->item[4].type = T_STRING;
  arr->item[3].subtype = arr->item[4].subtype = STRING_MALLOC;
  arr->item[3].u.string = string_copy(local.c_str());
  arr->item[4].u.string = string_copy(remote.c_str());
  arr->item[5] = const0;
  // Every item now has a valid value, item 5 being a plain 0, so the array can be freed as it
  // stands if counting the owner raises an error.
  array_hold_t held(arr);
  object_t *owner = s.owner_ob;
  // The owner reads as 0 while the socket is on offer to another object, once it is closed, or
  // when the owner is destructed.
  if (owner && !(s.flags & SF_RELEASED) && !(owner->flags & O_DESTRUCTED) && s.state != STATE_CLOSED) {
    add_ref(owner, "socket_status");
    arr->item[5].type = T_OBJECT;
    arr->item[5].u.ob = owner;
  }
  return held.hand_over();
}

// A descriptor or option argument: a number no int holds must not wrap
// onto a valid one, so it reads as -1 (out of range).
int index_arg(const svalue_t *v) {
  // Without the test, 4294967297 would become 1 in the cast and name another socket.
  return v->u.number < 0 || v->u.number > INT32_MAX ? -1 : static_cast<int>(v->u.number);
}

// The address a bind or write may take as its third argument: null when
// it is absent or not a string.
const char *optional_address(int num, const svalue_t *args, const char *efun) {
  // The count is tested first because args[2] exists only when three arguments were passed.
  return num == 3 && args[2].type == T_STRING ? c_string_arg(&args[2], 3, efun) : nullptr;
}

// Option efuns: the descriptor must name an entry and the option must exist.
void check_option_target(int d, int option) {
  // error() does not return, so once this function comes back both numbers can be used as indexes.
  // Option 0 is refused too.
  if (!valid_descriptor(d)) error("Bad socket descriptor: %d\n", d);
  if (option < 1 || option >= NUM_SOCKET_OPTIONS) error("Unknown socket option: %d\n", option);
}

}  // namespace

// Asks the master object whether the operation may go on, passing the current object, the
// operation name and an array of descriptor, owner, address and port. Without a loaded master the
// answer is yes; a null result or the number 0 refuses, and any other value permits.
bool check_valid_socket(const char *what, int fd, object_t *owner, const char *address, int port) {
  // The current object is pushed first and the array is on the stack
  // before the owner is counted into it: a refused count frees what was
  // built.
  if (current_object && !(current_object->flags & O_DESTRUCTED)) {
    push_object(current_object);
  } else {
    push_undefined();
  }
  push_constant_string(what);
  array_t *info = allocate_array(4);
  push_refed_array(info);
  // Only the number is written here and for the port, which relies on allocate_array having filled
  // the items with number values.
  info->item[0].u.number = fd;
  info->item[1] = const0u;
  if (owner && !(owner->flags & O_DESTRUCTED)) {
    // The count is taken before the item is marked as an object, so the array never holds a
    // reference that was not counted.
    add_ref(owner, "valid_socket");
    info->item[1].type = T_OBJECT;
    info->item[1].u.ob = owner;
  }
  info->item[2].type = T_STRING;
  info->item[2].subtype = STRING_MALLOC;
  info->item[2].u.string = string_copy(address);
  info->item[3].u.number = port;
  svalue_t *v = apply_master_ob(APPLY_VALID_SOCKET, 3);
  // This marker has to be tested before v is dereferenced below.
  if (v == MASTER_NOT_LOADED) return true;
  return v && !(v->type == T_NUMBER && v->u.number == 0);
}

// A function pointer or an absent callback passes; only names are checked.
void check_callback_name(const svalue_t *callback, int arg, const char *efun) {
  if (!callback || callback->type != T_STRING) return;
  // The name is kept and later called as a C string.
  if (c_string_arg(callback, arg, efun)[0] == '#') error("Illegal function name.\n");
}

void f_socket_create() {
  int num = st_num_arg;
  // sp points at the last argument, so with three arguments args is sp - 2.
  svalue_t *args = sp - num + 1;
  check_callback_name(&args[1], 2, "socket_create");
  if (num == 3) check_callback_name(&args[2], 3, "socket_create");
  int result = SE_SECURITY;
  // No descriptor exists yet, so the master sees -1 and "N/A" in place of real values.
  if (check_valid_socket("create", -1, current_object, "N/A", -1)) {
    LPC_INT mode = args[0].u.number;
    // The range is tested on the full LPC_INT, before the cast could wrap a large number onto a
    // valid mode.
    result = mode < 0 || mode >= NUM_SOCKET_MODES ? SE_MODE
                                                  : do_create(static_cast<int>(mode), &args[1], num == 3 ? &args[2] : nullptr);
  }
  // The arguments are popped only after the work is done, because do_create reads the callbacks
  // through pointers into the stack.
  pop_n_elems(num);
  push_number(result);
}

void f_socket_bind() {
  int num = st_num_arg;
  svalue_t *args = sp - num + 1;
  int d = index_arg(&args[0]);
  const char *address = optional_address(num, args, "socket_bind");
  int result = SE_SECURITY;
  if (allowed("bind", d)) {
    result = do_bind(d, static_cast<int>(args[1].u.number), address);
  }
  pop_n_elems(num);
  push_number(result);
}

void f_socket_listen() {
  check_callback_name(sp, 2, "socket_listen");
  int d = index_arg(&sp[-1]);
  // The descriptor lies below the callback, so sp itself is the callback argument.
  int result = allowed("listen", d) ? do_listen(d, sp) : SE_SECURITY;
  pop_2_elems();
  push_number(result);
}

void f_socket_accept() {
  check_callback_name(sp - 1, 2, "socket_accept");
  check_callback_name(sp, 3, "socket_accept");
  int d = index_arg(&sp[-2]);
  // On success the pushed result is the new socket's descriptor, not 0.
  int result = allowed("accept", d) ? do_accept(d, sp - 1, sp) : SE_SECURITY;
  pop_3_elems();
  push_number(result);
}

void f_socket_connect() {
  check_callback_name(sp - 1, 3, "socket_connect");
  check_callback_name(sp, 4, "socket_connect");
  int d = index_arg(&sp[-3]);
  const char *address = c_string_arg(&sp[-2], 2, "socket_connect");
  bool ok;
  if (valid_descriptor(d) && socket_entry(d).r_addrlen == 0) {
    // Not connected before: the master sees the target being asked for.
    const char *blank = std::strchr(address, ' ');
    // A text without a blank is shown to the master whole, with port 0; parse_socket_address
    // rejects it later.
    std::string host = blank ? std::string(address, static_cast<size_t>(blank - address)) : address;
    if (host.size() > 63) host.resize(63);
    int port = blank ? std::atoi(blank + 1) : 0;
    ok = check_valid_socket("connect", d, get_socket_owner(d), host.c_str(), port);
  } else {
    ok = allowed("connect", d);
  }
  int result = ok ? do_connect(d, address, sp - 1, sp) : SE_SECURITY;
  pop_n_elems(4);
  push_number(result);
}

void f_socket_write() {
  int num = st_num_arg;
  svalue_t *args = sp - num + 1;
  int d = index_arg(&args[0]);
  const char *address = optional_address(num, args, "socket_write");
  int result = SE_SECURITY;
  if (allowed("write", d)) {
    result = socket_write(d, &args[1], address);
  }
  pop_n_elems(num);
  push_number(result);
}

void f_socket_close() {
  int d = index_arg(sp);
  int result = allowed("close", d) ? socket_close(d, 0) : SE_SECURITY;
  pop_stack();
  push_number(result);
}

void f_socket_release() {
  check_callback_name(sp, 3, "socket_release");
  int d = index_arg(&sp[-2]);
  // The arguments stay on the stack while do_release runs the callback, so ob and the callback
  // value remain referenced throughout.
  int result = allowed("release", d) ? do_release(d, sp[-1].u.ob, sp) : SE_SECURITY;
  pop_3_elems();
  push_number(result);
}

void f_socket_acquire() {
  svalue_t *args = sp - 3;
  // Argument i is the efun's parameter i + 1, the number used in error messages; the descriptor at
  // args[0] is skipped.
  for (int i = 1; i <= 3; i++) check_callback_name(&args[i], i + 1, "socket_acquire");
  int d = index_arg(&args[0]);
  // The master is asked while the entry still records the giving object as owner; do_acquire
  // changes that afterwards.
  int result = allowed("acquire", d) ? do_acquire(d, &args[1], &args[2], &args[3]) : SE_SECURITY;
  pop_n_elems(4);
  push_number(result);
}

void f_socket_error() {
  LPC_INT code = sp->u.number;
  // Codes run down from -1 and the table up from 0, so -7 reads error_strings[6]. Zero, positive
  // and too low codes get the fallback text.
  const char *text = code <= -1 && code >= -NUM_SOCKET_ERRORS ? error_strings[-code - 1]
                                                              : "socket_error: invalid error number";
  pop_stack();
  push_constant_string(text);
}

void f_socket_address() {
  svalue_t *target = sp - 1;
  // Selects the local or remote address of a descriptor; for an object target it has no effect.
  bool local = sp->type == T_NUMBER && sp->u.number != 0;
  std::string host;
  int port = 0;
  bool have = true;
  if (target->type == T_OBJECT) {
    interactive_t *user = target->u.ob->interactive;
    if (!user) {
      // An object without a connected user yields undefined, not an address text.
      have = false;
    } else if (!render_socket_address(user->addr, static_cast<socklen_t>(user->addrlen), &host, &port)) {
      host = "0.0.0.0";
      port = 0;
    }
  } else {
    int d = index_arg(target);
    // An out-of-range descriptor raises no error: host stays empty and port 0, so the result is
    // the text " 0".
    if (valid_descriptor(d)) {
      const lpc_socket_t &s = socket_entry(d);
      const sockaddr_storage &addr = local ? s.l_addr : s.r_addr;
      int len = local ? s.l_addrlen : s.r_addrlen;
      if (!render_socket_address(addr, static_cast<socklen_t>(len), &host, &port)) {
        host = "0.0.0.0";
        port = 0;
      }
    }
  }
  pop_2_elems();
  if (!have) {
    push_undefined();
    return;
  }
  copy_and_push_string((host + " " + std::to_string(port)).c_str());
}

void f_socket_set_option() {
  int d = index_arg(&sp[-2]);
  int option = index_arg(&sp[-1]);
  // Tested here as well as in check_option_target, because the ownership test below already reads
  // the entry.
  if (!valid_descriptor(d)) error("Bad socket descriptor: %d\n", d);
  lpc_socket_t &s = socket_entry(d);
  // Only the owner changes a socket's options.
  if (s.owner_ob != current_object || s.state < STATE_UNBOUND) {
    // Unlike the efuns that return a code, this one raises an error; the negative code is turned
    // into a table index first.
    error("%s\n", error_strings[-SE_SECURITY - 1]);
  }
  check_option_target(d, option);
  if (option == SOCKOPT_TLS_VERIFY_PEER) {
    if (sp->type != T_NUMBER) bad_argument(sp, T_NUMBER, 3, EFUN_socket_set_option);
    if (sp->u.number != 0 && sp->u.number != 1) {
      error("Bad socket option value: %lld, onl 0 or 1 is accepted.\n", static_cast<long long>(sp->u.number));
    }
  } else if (sp->type != T_STRING) {
    bad_argument(sp, T_STRING, 3, EFUN_socket_set_option);
  } else {
    // The server name and the certificate and key files reach the TLS
    // library as C strings: LPC that approved the whole text must not see
    // a shorter one used.
    c_string_arg(sp, 3, "socket_set_option");
  }
  // The old value is freed only after all checks have passed, so a refused value leaves the option
  // unchanged. The slot then holds nothing live, which is why the assignment does not free it
  // again.
  free_svalue(&s.options[option], "socket_set_option");
  assign_svalue_no_free(&s.options[option], sp);
  pop_3_elems();
}

void f_socket_get_option() {
  int d = index_arg(&sp[-1]);
  int option = index_arg(sp);
  check_option_target(d, option);
  // d and option are already copied into locals, so the arguments can go before the value is
  // pushed.
  pop_2_elems();
  const lpc_socket_t &s = socket_entry(d);
  // Any object may read a socket's options; only its owner sets them.
  const svalue_t &value = s.options[option];
  if (option == SOCKOPT_TLS_VERIFY_PEER) {
    push_number(value.type == T_NUMBER ? value.u.number : 0);
  } else if (value.type == T_STRING) {
    copy_and_push_string(value.u.string);
  } else {
    // An unset option reads as 0, as do the certificate and key once socket_listen has used them.
    push_number(0);
  }
}

void f_socket_status() {
  // With an argument the result is one row, or 0 for an invalid descriptor; without one it is an
  // array of rows.
  if (st_num_arg == 1) {
    int d = index_arg(sp);
    pop_stack();
    if (!valid_descriptor(d)) {
      push_number(0);
      return;
    }
    push_refed_array(status_array(d));
    return;
  }
  // The table may hold more entries than an array: the first that fit.
  size_t n = std::min(lpc_socks.size(), static_cast<size_t>(CONFIG_INT(CFG_MAX_ARRAY_SIZE)));
  array_t *all = allocate_array(static_cast<int>(n));
  // Pushed before the rows are built, so the stack holds the array if building one of them raises
  // an error.
  push_refed_array(all);
  for (size_t i = 0; i < n; i++) {
    // Row i describes descriptor i, closed entries included, so LPC can use the index as the
    // descriptor. The row is finished before its item changes type, so the outer array stays valid
    // throughout.
    array_t *row = status_array(static_cast<int>(i));
    all->item[i].type = T_ARRAY;
    all->item[i].u.arr = row;
  }
}
