/*
 * Opens the configured ports, turns accepted connections into interactive_t records and keeps the
 * ports' TLS contexts. init_user_conn runs open_port over the external_port slots, and each slot's
 * address becomes its listener's callback argument. From the event loop, new_conn_handler checks
 * the descriptor reserve, hands WebSocket sockets on, and otherwise calls new_user, wraps the
 * socket in a bufferevent and schedules the logon. g_event_base must exist before a port is
 * opened, since listeners and command events are made on it. reload_tls_port later swaps a slot's
 * context, and close_user_ports releases listeners and contexts.
 */
#include "net/listen.h"

#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "backend_libevent.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/wall_clock.h"
#include "net/comm.h"
#include "net/fd_reserve.h"
#include "net/interactive.h"
#include "net/telnet.h"
#include "net/user_command.h"
#include "net/websocket.h"
#include "vm/internal/master.h"
#include "vm/internal/simulate.h"

namespace {

const char *kind_word(int kind) {
  switch (kind) {
    case PORT_TELNET:
      return "telnet";
    case PORT_BINARY:
      return "binary";
    case PORT_ASCII:
      return "ascii";
    case PORT_MUD:
      return "mud";
    case PORT_WEBSOCKET:
      return "websocket";
    default:
      return "unknown";
  }
}

// Adapts on_user_logon to libevent's callback signature; arg is the record that new_conn_handler
// passed when it set the timer.
void on_logon_event(evutil_socket_t, short, void *arg) {
  on_user_logon(static_cast<interactive_t *>(arg));
}

// Set while accepted connections are closed for want of descriptors.
bool refusing_connections = false;

// A listener that cannot accept for want of descriptors (other parts of the
// server hold them) rests for a second instead of failing again at once on
// every loop turn.
constexpr timeval ACCEPT_PAUSE{1, 0};

// Ends the pause begun by on_accept_error. Connections that arrived meanwhile waited in the
// kernel's queue and are accepted from there.
void resume_accepting(evutil_socket_t, short, void *arg) {
  evconnlistener_enable(static_cast<evconnlistener *>(arg));
}

// Only EMFILE (the process is out of descriptors) and ENFILE (the whole system is) pause the
// listener. After any other error it stays enabled and just the message is logged. The error code
// is read first, because a later call could overwrite errno.
void on_accept_error(evconnlistener *listener, void *) {
  int err = EVUTIL_SOCKET_ERROR();
  if (err != EMFILE && err != ENFILE) {
    debug_message("accept: %s.\n", evutil_socket_error_to_string(err));
    return;
  }
  debug_message("accept: %s; not accepting for a second.\n", evutil_socket_error_to_string(err));
  evconnlistener_disable(listener);
  // The one-shot event belongs to libevent, so there is no handle to keep or free here. The
  // listener itself is the argument, as resume_accepting needs nothing else.
  event_base_once(evconnlistener_get_base(listener), -1, EV_TIMEOUT, resume_accepting, listener,
                  &ACCEPT_PAUSE);
}

// Runs in the event loop for each accepted socket. Until a record or the WebSocket side takes the
// descriptor, this function has to close it on refusal.
void new_conn_handler(evconnlistener *listener, evutil_socket_t fd, sockaddr *addr, int addrlen,
                      void *arg) {
  auto *port = static_cast<port_def_t *>(arg);
  debug_log(DBG_connections, "New connection from %s.\n",
            sockaddr_to_string(addr, static_cast<socklen_t>(addrlen)));
  if (!fd_leaves_reserve(static_cast<int>(fd))) {
    // The flag limits logging to the changes of state: a hundred refusals in a row give one line,
    // and the first connection that fits again gives the other.
    if (!refusing_connections) {
      debug_message("new_conn_handler: too few file descriptors left; refusing connections.\n");
      refusing_connections = true;
    }
    evutil_closesocket(fd);
    return;
  }
  if (refusing_connections) {
    debug_message("new_conn_handler: accepting connections again.\n");
    refusing_connections = false;
  }
  int one = 1;
  // Without TCP_NODELAY small writes may be held back to be merged. A failure costs only latency,
  // so it is logged and the connection goes on.
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == -1) {
    debug_log(DBG_connections, "new_conn_handler: user fd %lld, set_socket_tcp_nodelay error: %s.\n",
              static_cast<long long>(fd), std::strerror(errno));
  }
  if (port->kind == PORT_WEBSOCKET) {
    // The record is made once the WebSocket handshake is done.
    if (!ws_adopt_socket(*port, static_cast<int>(fd))) {
      debug_message("new_conn_handler: failed to adopt websocket fd %d.\n", static_cast<int>(fd));
    }
    return;
  }
  event_base *base = evconnlistener_get_base(listener);
  interactive_t *user = new_user(port, static_cast<int>(fd), addr, static_cast<socklen_t>(addrlen));
  bufferevent *bev;
  // CLOSE_ON_FREE makes the stream the owner of the descriptor, and of the SSL object when there
  // is one. DEFER_CALLBACKS makes the user callbacks run from the event loop, not from inside the
  // bufferevent call that triggered them.
  int options = BEV_OPT_CLOSE_ON_FREE | BEV_OPT_DEFER_CALLBACKS;
  if (user->ssl) {
    bev = bufferevent_openssl_socket_new(base, fd, user->ssl, BUFFEREVENT_SSL_ACCEPTING, options);
  } else {
    bev = bufferevent_socket_new(base, fd, options);
  }
  // No stream took ownership, so the SSL object and the descriptor are released by hand. The
  // record is already in all_users; it is therefore marked dead instead of being deleted, and
  // user->ssl is cleared so that nobody frees it twice.
  if (!bev) {
    debug_message("new_conn_handler: cannot make a stream for fd %d.\n", static_cast<int>(fd));
    if (user->ssl) SSL_free(user->ssl);
    user->ssl = nullptr;
    evutil_closesocket(fd);
    user->iflags |= IFLAG_NET_DEAD;
  } else {
    // The callbacks are set before reading is enabled, so no input can arrive without a handler.
    bufferevent_setcb(bev, on_user_read, on_user_write, on_user_events, user);
    bufferevent_enable(bev, EV_READ | EV_WRITE);
    user->ev_buffer = bev;
  }
  // Needs the record's ev_buffer to be set, hence its place after the stream is made and the test
  // of bev.
  if (port->kind == PORT_TELNET && bev) init_telnet(user);
  // Not a zero timeout: that would run the logon at once, right after this
  // callback.  A timer runs on the next loop turn, after that turn's reads,
  // so what the client sent with its connection is in the stream and its
  // telnet reports reach the master before "connect".
  constexpr timeval next_turn{0, 1};
  event_base_once(base, -1, EV_TIMEOUT, on_logon_event, user, &next_turn);
  debug_log(DBG_connections, "new_conn_handler: end\n");
}

// path joined to the mudlib directory.  Start-up has already entered that
// directory, so the current directory is its absolute form even when the
// configuration names it relative to where the driver started.
std::string mudlib_path(const std::string &path) {
  std::error_code ec;
  std::filesystem::path mudlib = std::filesystem::current_path(ec);
  if (ec) mudlib = config_str[CFG_MUDLIB_DIR];
  // Joining with an absolute path yields that path alone. With the current directory /srv/mud,
  // "etc/../tls/cert.pem" becomes /srv/mud/tls/cert.pem, while "/etc/key.pem" stays as it is. The
  // normalising is textual and does not follow symbolic links.
  return (mudlib / path).lexically_normal().string();
}

// True, after a line naming the file, when path names something other than
// a regular file.  OpenSSL's and the WebSocket library's loaders open the
// certificate and key with a plain blocking open: a FIFO there would hold
// the start, or the main loop for a reload, until a writer came.  A name
// that cannot be looked up is left to the loader to report.
bool special_tls_file(const std::string &path, const char *what) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file passes.
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return false;
  debug_message("%s file %s is not a regular file.\n", what, path.c_str());
  return true;
}

// Checks that the slot's TLS files exist and makes their paths absolute.
bool check_tls_files(port_def_t &port) {
  debug_message("Processing TLS config for port %d...\n", port.port);
  std::string cert = mudlib_path(port.tls_cert);
  std::string key = mudlib_path(port.tls_key);
  std::error_code ec;
  // For a file that is simply missing, exists returns false and leaves ec clear. ec is set when
  // the lookup itself fails, for example on a directory that may not be searched, so the two cases
  // get different messages.
  bool cert_there = std::filesystem::exists(cert, ec);
  if (ec) {
    debug_message("Error: %s (%d).\n", ec.message().c_str(), ec.value());
    return false;
  }
  if (!cert_there) {
    debug_message("cert file missing: %s.\n", cert.c_str());
    return false;
  }
  bool key_there = std::filesystem::exists(key, ec);
  if (ec) {
    debug_message("Error: %s (%d).\n", ec.message().c_str(), ec.value());
    return false;
  }
  if (!key_there) {
    debug_message("key file missing: %s.\n", key.c_str());
    return false;
  }
  if (special_tls_file(cert, "cert") || special_tls_file(key, "key")) return false;
  // The slot is changed only after both files passed. reload_tls_port reads these stored paths
  // again, so they must not depend on the configuration's relative form.
  port.tls_cert = cert;
  port.tls_key = key;
  return true;
}

// Opens one slot. Port 0 means the slot is not in use: its counters are reset and it counts as
// success. Up to the creation of the listener, every failure path must close fd itself, and from
// getaddrinfo to the freeaddrinfo below also free res.
bool open_port(int index) {
  port_def_t &port = external_port[index];
  port.in_packets = port.in_volume = port.out_packets = port.out_volume = 0;
  if (port.port == 0) return true;

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd == -1) {
    debug_message("socket_create: socket error: %s.\n", std::strerror(errno));
    return false;
  }
  // libevent's listener expects a nonblocking socket: it accepts until nothing is left, and a
  // blocking accept would then stop the main loop.
  if (evutil_make_socket_nonblocking(fd) == -1) {
    debug_log(DBG_sockets, "socket_accept: set_socket_nonblocking error: %s.\n",
              std::strerror(errno));
    close(fd);
    return false;
  }
  // On Linux accepted sockets inherit SO_KEEPALIVE from the listening one, so new_conn_handler
  // does not set it again.
  int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) == -1) {
    close(fd);
    return false;
  }
  // A slot counts as TLS only when both names are set. The files are checked before the bind, so a
  // wrong path is reported by name.
  bool tls = !port.tls_cert.empty() && !port.tls_key.empty();
  if (tls && !check_tls_files(port)) {
    close(fd);
    return false;
  }

  // AI_PASSIVE together with a null host gives the wildcard address, so an empty CFG_MUD_IP is
  // turned into null below. AI_NUMERICSERV fits the service text, which is always a decimal port
  // number. AF_INET matches the family the socket was made with.
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  std::string service = std::to_string(port.port);
  const char *host = config_str[CFG_MUD_IP];
  if (host && !*host) host = nullptr;
  addrinfo *res = nullptr;
  int rc = getaddrinfo(host, service.c_str(), &hints, &res);
  if (rc != 0) {
    debug_message("init_user_conn: getaddrinfo error: %s \n", gai_strerror(rc));
    close(fd);
    return false;
  }
  // Restarting on a port whose old connections linger must not fail.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, res->ai_addr, res->ai_addrlen) == -1) {
    // Which of several ports failed, and on which address: "Address already
    // in use" alone does not say.
    int bind_errno = errno;
    char host[NI_MAXHOST] = "?";
    // When this fails, host still holds "?" and the message can be printed all the same.
    getnameinfo(res->ai_addr, res->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    debug_message("init_user_conn: bind error: %s. (address %s, port %d)\n",
                  std::strerror(bind_errno), host, port.port);
    freeaddrinfo(res);
    close(fd);
    return false;
  }
  // A WebSocket slot gets no context here, so port.ssl stays null for it and new_user makes no SSL
  // object. The slot, with its absolute paths, goes to ws_create_context below instead.
  if (tls && port.kind != PORT_WEBSOCKET) {
    port.ssl = tls_server_init(port.tls_cert, port.tls_key);
    if (!port.ssl) {
      debug_message("Unable to create TLS context.\n");
      freeaddrinfo(res);
      close(fd);
      return false;
    }
  }
  // The log shows the address the kernel really bound; the requested one stands in when it cannot
  // be asked. This copy is needed because res is freed before the message is printed.
  sockaddr_storage bound{};
  socklen_t bound_len = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &bound_len) != 0) {
    std::memcpy(&bound, res->ai_addr, res->ai_addrlen);
    bound_len = res->ai_addrlen;
  }
  freeaddrinfo(res);
  debug_message("Accepting %s%s connections on %s.\n", kind_word(port.kind), tls ? "(TLS)" : "",
                sockaddr_to_string(reinterpret_cast<sockaddr *>(&bound), bound_len));
  evconnlistener *listener = nullptr;
  if (listen(fd, kListenBacklog) == 0) {
    // The callback argument is the slot itself, and new_user later derives the slot number from
    // that pointer. Once this succeeds the listener owns fd.
    listener = evconnlistener_new(g_event_base, new_conn_handler, &port,
                                  LEV_OPT_CLOSE_ON_FREE | LEV_OPT_CLOSE_ON_EXEC | LEV_OPT_REUSEABLE,
                                  kListenBacklog, fd);
  }
  if (!listener) {
    debug_message("listening failed: %s !", std::strerror(errno));
    close(fd);
    return false;
  }
  evconnlistener_set_error_cb(listener, on_accept_error);
  port.fd = fd;
  port.ev_conn = listener;
  // Accept callbacks run only from the event loop, so no connection can come in between the
  // listener's creation and this call. On failure, freeing the listener also closes fd; a separate
  // close would hit a descriptor that is already gone.
  if (port.kind == PORT_WEBSOCKET && !ws_create_context(port)) {
    evconnlistener_free(listener);
    port.ev_conn = nullptr;
    port.fd = -1;
    return false;
  }
  return true;
}

}  // namespace

// Ports opened before the failing one are not closed here; close_user_ports is the function that
// releases them.
bool init_user_conn() {
  for (int i = 0; i < NUM_EXTERNAL_PORTS; i++) {
    if (!open_port(i)) return false;
  }
  return true;
}

ssl_ctx_st *tls_server_init(std::string_view cert, std::string_view key) {
  static bool called = false;
  if (!called) {
    called = true;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
  }
  std::string cert_path(cert), key_path(key);
  // Repeats the check made at start-up, because a reload reads the paths again and the files may
  // have been replaced since.
  if (special_tls_file(cert_path, "cert") || special_tls_file(key_path, "key")) return nullptr;
  if (RAND_poll() == 0 && RAND_status() == 0) return nullptr;
  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return nullptr;
  // The certificate is loaded before the key, because OpenSSL compares a new key with the
  // certificate already in the context. A key that belongs to another certificate thus fails here
  // too.
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_path.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key_path.c_str(), SSL_FILETYPE_PEM) != 1) {
    debug_message("Couldn't read '%s' or '%s' file. Please verify these are valid PEM files.",
                  cert_path.c_str(), key_path.c_str());
    // OpenSSL's error queue is per thread. Entries left in it could be mistaken for an error of
    // the next TLS connection this thread serves.
    ERR_clear_error();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_options(ctx, 0);
  SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TLSv1_1);
  // Nothing older than TLS 1.2 is spoken.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  return ctx;
}

// Logs a verification error with its depth and subject. It returns preverify_ok unchanged, so it
// never alters OpenSSL's own verdict. The current certificate may be null, and the subject is then
// empty.
int tls_verify_callback(int preverify_ok, x509_store_ctx_st *ctx) {
  X509 *cert = X509_STORE_CTX_get_current_cert(ctx);
  int err = X509_STORE_CTX_get_error(ctx);
  int depth = X509_STORE_CTX_get_error_depth(ctx);
  char subject[256] = "";
  if (cert) X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
  if (err != 0) {
    debug_log(DBG_sockets, "tls_verify_callback: verify error:num=%d:%s:depth=%d:%s\n", err,
              X509_verify_cert_error_string(err), depth, subject);
  }
  return preverify_ok;
}

// The record joins all_users at once and starts with the master object as its ob. port must point
// into external_port, since the slot number is computed by pointer subtraction: &external_port[2]
// gives 2.
interactive_t *new_user(port_def_t *port, int fd, const sockaddr *addr, socklen_t addrlen) {
  auto *user = new interactive_t();
  all_users.push_back(user);
  user->connection_type = port->kind;
  user->ob = master_ob;
  user->last_time = wall_clock_secs();
  user->fd = fd;
  user->local_port = port->port;
  user->external_port = static_cast<int>(port - external_port);
  // Caps the copy at the size of the record's address field, so a longer address cannot write past
  // it.
  if (addrlen > sizeof user->addr) addrlen = sizeof user->addr;
  std::memcpy(&user->addr, addr, addrlen);
  user->addrlen = static_cast<int>(addrlen);
  // SSL_new takes its own reference to the context, which is what lets reload_tls_port free the
  // old one while connections still use it.
  if (port->ssl) user->ssl = SSL_new(port->ssl);
  if (port->kind == PORT_WEBSOCKET) {
    user->transport = new WebsocketTransport(user);
  } else {
    user->transport = new SocketTransport(user);
  }
  // With no descriptor and no event flags, and not added here, this event stays idle until it is
  // activated or given a timeout.
  user->ev_command = event_new(g_event_base, -1, 0, on_user_command, user);
  return user;
}

// index counts from 1, so slot 0 is index 1. The checks rely on error() not returning: the code
// after them uses the index and the context without testing again.
void reload_tls_port(int index) {
  if (index < 1 || index > NUM_EXTERNAL_PORTS || external_port[index - 1].kind == PORT_UNDEFINED ||
      external_port[index - 1].port == 0) {
    error("Invalid port index: %d\n", index);
  }
  port_def_t &port = external_port[index - 1];
  if (port.kind == PORT_WEBSOCKET) {
    error("Reloading websocket TLS config is not supported for port %d.\n", port.port);
  }
  if (!port.ssl) error("Port %d is not TLS enabled\n", index);
  // The new context is built before the old one is given up. If the files cannot be loaded, the
  // port keeps serving with the context it had.
  SSL_CTX *fresh = tls_server_init(port.tls_cert, port.tls_key);
  if (!fresh) error("Failed to reload TLS context for port %d\n", port.port);
  // Connections made from the old context keep their own reference to it.
  SSL_CTX_free(port.ssl);
  port.ssl = fresh;
  debug_message("Reloading TLS config for port %d.\n", port.port);
}

void close_user_ports() {
  for (port_def_t &port : external_port) {
    if (port.ev_conn) {
      // The listener was made with CLOSE_ON_FREE, so this closes the descriptor as well and fd
      // only has to be reset. Clearing the pointers makes a second call harmless.
      evconnlistener_free(port.ev_conn);
      port.ev_conn = nullptr;
      port.fd = -1;
    }
    if (port.ssl) {
      SSL_CTX_free(port.ssl);
      port.ssl = nullptr;
    }
  }
}

// With a soft limit of 1024 and a hard limit of 4096, the process ends up with 4096. limit is
// updated only after setrlimit succeeded, so the logged number is the one in force.
void raise_open_file_limit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit wanted = limit;
    wanted.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &wanted) == 0) {
      limit = wanted;
    } else {
      // An unlimited hard limit still has the kernel's ceiling.
      wanted.rlim_cur = 1048576;
      if (wanted.rlim_cur < limit.rlim_max && setrlimit(RLIMIT_NOFILE, &wanted) == 0) limit = wanted;
    }
  }
  debug_message("Open file limit: %llu.\n", static_cast<unsigned long long>(limit.rlim_cur));
}

void warn_if_no_room_for_players() {
  long soft = open_file_limit();
  if (soft < 0) return;
  long next = next_free_fd(soft);
  // Silent when the next descriptor is below the ceiling: with a ceiling of 100, a next descriptor
  // of 99 still leaves room for one player, while 100 gives the warning.
  if (next < 0 || next < player_fd_ceiling(soft)) return;
  debug_message(
      "Open file limit %ld leaves no descriptor for players, so every connection will be "
      "refused; an open file limit of at least %ld lets them in.\n",
      soft, least_player_limit(next));
}
