#include "net/websocket.h"

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <fcntl.h>
#include <libwebsockets.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend_libevent.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "net/comm.h"
#include "net/line_decoder.h"
#include "net/listen.h"
#include "net/telnet.h"
#include "net/user_command.h"
#include "net/ws_framing.h"
#include "vm/internal/base/object.h"
#include "vm/internal/shutdown.h"

namespace {

// Per-connection data of the "ascii", "telnet" and "binary" sub-protocols;
// the library allocates it zero-filled and frees it after LWS_CALLBACK_CLOSED.
struct ws_session {
  struct lws *wsi;
  interactive_t *user;  // null until established, and once detached
  evbuffer *buffer;     // output waiting to be framed
  bool going_away;      // detached by the shutdown: the close frame says 1001
  // Input that came while the connection's commands wait and the input
  // buffer cannot take it, in the order received (null until some came).
  // Once the library holds nothing more of the read, the socket is not
  // read (paused) until the commands have made room.
  evbuffer *held;
  bool paused;
  unsigned received;  // receive callbacks so far
  bool listed;        // in received_from
};

// Per-virtual-host data of each protocol, allocated by the library.
struct per_vhost_data {
  lws_context *context;
  lws_vhost *vhost;
  const lws_protocols *protocol;
  void *pss_list;
};

// Protocol ids: the connection carries a user when its id is one of these.
constexpr unsigned WS_ID_ASCII = 1, WS_ID_TELNET = 2;

// A connection closed by the server gets this long to send what is queued.
constexpr int CLOSE_GRACE_SECONDS = 5;

// The context is being destroyed at shutdown: closing connections no longer
// runs LPC code.
bool destroying = false;

// The connections the shutdown waits for, until each has sent its output
// and its close frame (LWS_CALLBACK_CLOSED erases it).
struct draining_t {
  lws *wsi;
  lws_context *context;
  int fd;
};
std::vector<draining_t> draining;

// The connections that were handed input since received_event last ran.
// The library may still hold part of what it read: input it has not
// inflated yet (permessage-deflate), which points into the read buffer
// that all connections of its context share, until a later service
// inflates it, and another connection's read overwrites that buffer.  So
// what it holds is taken first, by an event of the loop's higher priority,
// which runs as soon as the service that handed the input is over, before
// any other connection is read (take_what_the_library_holds).
std::vector<lws *> received_from;
event *received_event = nullptr;

int ws_ascii_callback(lws *wsi, lws_callback_reasons reason, void *user, void *in, size_t len);
int ws_telnet_callback(lws *wsi, lws_callback_reasons reason, void *user, void *in, size_t len);

const lws_protocols protocols[] = {
    {"http", lws_callback_http_dummy, 0, 0, 0, nullptr, 0},
    {"ascii", ws_ascii_callback, sizeof(ws_session), 4096, WS_ID_ASCII, nullptr, 0},
    {"telnet", ws_telnet_callback, sizeof(ws_session), 4096, WS_ID_TELNET, nullptr, 0},
    {"binary", ws_telnet_callback, sizeof(ws_session), 4096, WS_ID_TELNET, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

const lws_extension extensions[] = {
    {"permessage-deflate", lws_extension_callback_pm_deflate,
     "permessage-deflate; client_no_context_takeover; client_max_window_bits"},
    {nullptr, nullptr, nullptr},
};

// The static files of every WebSocket port.
lws_http_mount mount;

// The platform's open, wrapped by contained_open.
decltype(lws_plat_file_ops::LWS_FOP_OPEN) platform_open;

// Opens a static file only when its real path (symbolic links followed) is
// inside the http directory and it is a regular file.  The library already
// folds "..", encoded or not, and repeated slashes out of the request path;
// this refuses what is left, above all links that lead out.  A FIFO or
// device there, which any visitor can name, would hold the main loop in a
// blocking open or read: the open does not wait (the platform's open takes
// the low flag bits as open(2) flags), and anything but a regular file is
// closed again.
// The directory is looked up at each request, so that it may be made or
// moved while the driver runs.
lws_fop_fd_t contained_open(const lws_plat_file_ops *fops, const char *filename,
                            const char *vpath, lws_fop_flags_t *flags) {
  std::unique_ptr<char, decltype(&std::free)> root(realpath(mount.origin, nullptr), std::free);
  std::unique_ptr<char, decltype(&std::free)> file(realpath(filename, nullptr), std::free);
  if (!root || !file) return nullptr;
  std::string_view dir(root.get()), path(file.get());
  bool inside = path == dir || (path.size() > dir.size() && path.substr(0, dir.size()) == dir &&
                                (dir.back() == '/' || path[dir.size()] == '/'));
  if (!inside) {
    debug_log(DBG_websocket, "websocket: refused file outside the http directory: %s\n",
              logged_text(filename).c_str());
    return nullptr;
  }
  *flags |= O_NONBLOCK;
  lws_fop_fd_t fop = platform_open(fops, filename, vpath, flags);
  *flags &= ~static_cast<lws_fop_flags_t>(O_NONBLOCK);
  if (!fop) return nullptr;
  struct stat st;
  if (fstat(fop->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    debug_log(DBG_websocket, "websocket: refused file that is not a regular file: %s\n",
              logged_text(filename).c_str());
    fop->fops->LWS_FOP_CLOSE(&fop);
    return nullptr;
  }
  return fop;
}

// The library's own log lines as debug lines.
void lws_log(int level, const char *line) {
  if (level == LLL_ERR) {
    if (debug_level) debug_log_impl(__FILE__, __LINE__, "lws ERROR: %s", line);
    return;
  }
  debug_log(DBG_websocket, "lws %d: %s", level, line);
}

void on_logon_event(evutil_socket_t, short, void *arg) {
  on_user_logon(static_cast<interactive_t *>(arg));
}

bool is_loopback(const sockaddr_storage &addr) {
  if (addr.ss_family == AF_INET) {
    auto *in = reinterpret_cast<const sockaddr_in *>(&addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr.ss_family == AF_INET6) {
    auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&addr);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

enum class real_ip { absent, used, invalid };

// The X-Real-IP header of the upgrade request replaces the peer address, but
// only when the peer is this host: a reverse proxy in front of the driver.
// Anyone else could claim any address with it.
real_ip take_real_ip(lws *wsi, sockaddr_storage *addr, socklen_t *len) {
  if (lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_X_REAL_IP) <= 0) return real_ip::absent;
  if (!is_loopback(*addr)) {
    debug_log(DBG_websocket, "websocket: X-Real-IP ignored from %s\n",
              sockaddr_to_string(reinterpret_cast<sockaddr *>(addr), *len));
    return real_ip::absent;
  }
  char text[65] = "";
  int n = lws_hdr_copy(wsi, text, 64, WSI_TOKEN_HTTP_X_REAL_IP);
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  int rc = n > 0 ? getaddrinfo(text, nullptr, &hints, &res) : EAI_NONAME;
  if (rc != 0) {
    lwsl_warn("LWS_CALLBACK_ESTABLISHED: invalid X-REAL-IP : %s , error: %s.\n", text,
              gai_strerror(rc));
    return real_ip::invalid;
  }
  std::memcpy(addr, res->ai_addr, res->ai_addrlen);
  *len = res->ai_addrlen;
  freeaddrinfo(res);
  return real_ip::used;
}

int protocol_init(lws *wsi) {
  lws_vhost *vhost = lws_get_vhost(wsi);
  const lws_protocols *protocol = lws_get_protocol(wsi);
  auto *vhd = static_cast<per_vhost_data *>(
      lws_protocol_vh_priv_zalloc(vhost, protocol, sizeof(per_vhost_data)));
  if (!vhd) return -1;
  vhd->context = lws_get_context(wsi);
  vhd->vhost = vhost;
  vhd->protocol = protocol;
  return 0;
}

// permessage-deflate state of one connection, chosen for a text game: the
// library's defaults (a 32 KB window and zlib's memory level 8) keep about
// 110 KB resident per user, most of it a hash table zeroed at the first
// message, for lines and prompts of a few hundred bytes.  A 1 KB window and
// memory level 1 keep the compressor near 11 KB.  Only the server's own
// compressor changes: a smaller window than negotiated needs no word to the
// client, whose decompressor takes any window up to its own.  The library
// sizes that compressor from its "client_max_window_bits" slot on a vhost
// without a listening socket of its own, as every one here is (the driver
// accepts and hands sockets over); its "server_max_window_bits" slot sizes
// the decompressor, which must keep the client's 15 bits.
constexpr const char *DEFLATE_WINDOW_BITS = "10";
constexpr const char *DEFLATE_MEM_LEVEL = "1";

void tune_deflate(lws *wsi) {
  // Both fail harmlessly when the client did not negotiate the extension.
  lws_set_extension_option(wsi, "permessage-deflate", "client_max_window_bits", DEFLATE_WINDOW_BITS);
  lws_set_extension_option(wsi, "permessage-deflate", "mem_level", DEFLATE_MEM_LEVEL);
}

// The handshake is done: the connection becomes a user connection whose
// logon runs on the next loop turn.
int established(lws *wsi, ws_session *pss, bool telnet) {
  tune_deflate(wsi);
  auto *port = static_cast<port_def_t *>(lws_context_user(lws_get_context(wsi)));
  int fd = lws_get_socket_fd(lws_get_network_wsi(wsi));
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    lwsl_warn("LWS_CALLBACK_ESTABLISHED: getpeername error, %d\n", errno);
    return -1;
  }
  // Without a usable address there is no user; the connection is closed at
  // its first message.
  if (take_real_ip(wsi, &addr, &len) == real_ip::invalid) return 0;

  interactive_t *user = new_user(port, fd, reinterpret_cast<sockaddr *>(&addr), len);
  pss->wsi = wsi;
  pss->user = user;
  pss->buffer = evbuffer_new();
  user->lws = wsi;
  user->iflags |= IFLAG_WS_OPEN;
  if (telnet) init_telnet(user);
  timeval zero{0, 0};
  event_base_once(port->ev_conn ? evconnlistener_get_base(port->ev_conn) : g_event_base, -1,
                  EV_TIMEOUT, on_logon_event, user, &zero);
  return 0;
}

void closed(lws *wsi, ws_session *pss) {
  std::erase_if(draining, [wsi](const draining_t &d) { return d.wsi == wsi; });
  std::erase(received_from, wsi);
  if (pss->held) {
    evbuffer_free(pss->held);
    pss->held = nullptr;
  }
  if (interactive_t *user = pss->user) {
    pss->user = nullptr;
    user->lws = nullptr;
    user->iflags |= IFLAG_NET_DEAD;
    // Before the logon the record has no object of its own; the pending
    // logon finds it dead and frees it.  Once a stop is asked no "net_dead"
    // begins: the shutdown ends the record with the rest.
    if (!destroying && user->ob && user->ob->interactive == user && !stop_asked())
      remove_interactive(user->ob, 0);
  }
  if (pss->buffer) {
    evbuffer_free(pss->buffer);
    pss->buffer = nullptr;
  }
}

// "ascii" text goes into the input buffer as UTF-8 as it is; a whole line
// schedules the command event.
void receive_text(interactive_t *user, const char *data, int len) {
  on_user_input(user, data, len);
  schedule_ready_command(user);
}

// Input of the connection into its input buffer: a telnet stream, or
// "ascii" text.
void deliver(interactive_t *user, const char *data, size_t len, bool telnet) {
  if (telnet) {
    comm_telnet_received(user, data, static_cast<int>(len));
  } else {
    receive_text(user, data, static_cast<int>(len));
  }
}

// As on a telnet port: while commands wait and too little of the buffer is
// free for a read, input waits for them.
bool input_waits(const interactive_t *user) {
  return command_input_waits(*user, (user->iflags & IFLAG_COMMAND_READY) != 0);
}

size_t held_length(const ws_session *pss) { return pss->held ? evbuffer_get_length(pss->held) : 0; }

// Input the library hands over, a piece of a message at a time (inflated
// pieces with permessage-deflate): it goes in, or is held, behind what is
// held already, while input waits.
void take_input(ws_session *pss, const char *in, size_t len, bool telnet) {
  if (held_length(pss) == 0 && !input_waits(pss->user)) {
    deliver(pss->user, in, len, telnet);
    return;
  }
  if (!pss->held) pss->held = evbuffer_new();
  if (pss->held) evbuffer_add(pss->held, in, len);
}

// Largest piece of held input handed on at once: a receive callback's
// piece is no longer (the protocols' receive buffer).
constexpr size_t HELD_PIECE = 4096;

// After a command: held input goes in while the buffer can take it; once
// all of it is in, the socket is read again.  Runs LPC code (a snooper's,
// the telnet options'), which may close the connection.
void resume_held_input(lws *wsi, ws_session *pss) {
  bool telnet = lws_get_protocol(wsi)->id == WS_ID_TELNET;
  char piece[HELD_PIECE];
  while (pss->user && held_length(pss) > 0 && !input_waits(pss->user)) {
    int n = evbuffer_remove(pss->held, piece, sizeof piece);
    if (n <= 0) break;
    deliver(pss->user, piece, static_cast<size_t>(n), telnet);
  }
  if (pss->user && pss->paused && held_length(pss) == 0) {
    pss->paused = false;
    lws_rx_flow_control(wsi, 1);
  }
}

// Each connection that was handed input is serviced as if readable, but
// without a read of its socket (no POLLIN asked), until a service hands
// nothing more: the library has given all it held.  Then a connection that
// holds input back is paused: the rest stays in its socket.
void take_what_the_library_holds(evutil_socket_t, short, void *) {
  while (!received_from.empty()) {
    lws *wsi = received_from.back();
    auto *pss = static_cast<ws_session *>(lws_wsi_user(wsi));
    unsigned before;
    do {
      before = pss->received;
      lws_pollfd ready{lws_get_socket_fd(wsi), 0, LWS_POLLIN};
      lws_service_fd(lws_get_context(wsi), &ready);
      // A connection closed meanwhile has left the list (closed).
      if (std::find(received_from.begin(), received_from.end(), wsi) == received_from.end()) {
        pss = nullptr;
        break;
      }
    } while (pss->received != before);
    if (!pss) continue;
    std::erase(received_from, wsi);
    pss->listed = false;
    if (pss->user && !pss->paused && held_length(pss) > 0) {
      pss->paused = true;
      lws_rx_flow_control(wsi, 0);
    }
  }
}

void note_received(lws *wsi, ws_session *pss) {
  pss->received++;
  if (pss->listed) return;
  if (!received_event) {
    received_event = event_new(g_event_base, -1, 0, take_what_the_library_holds, nullptr);
    if (!received_event) return;
    event_priority_set(received_event, 0);
  }
  pss->listed = true;
  received_from.push_back(wsi);
  event_active(received_event, EV_TIMEOUT, 1);
}

// Sends queued output as binary frames while the connection takes them.
// frame has LWS_PRE bytes of header room before WS_FRAME_MAX of payload.
int writable(lws *wsi, ws_session *pss, unsigned char *frame, bool ascii) {
  if (!pss->buffer) return 0;
  unsigned char *payload = frame + LWS_PRE;
  bool compressed = pss->user && (pss->user->iflags & IFLAG_MCCP);
  while (evbuffer_get_length(pss->buffer) > 0 && !lws_send_pipe_choked(wsi)) {
    ev_ssize_t n = evbuffer_copyout(pss->buffer, payload, WS_FRAME_MAX);
    if (n <= 0) break;
    size_t copied = static_cast<size_t>(n);
    size_t send;
    if (ascii) {
      send = ws_ascii_frame_len(payload, copied);
    } else if (compressed) {
      send = copied;
    } else {
      send = ws_telnet_frame_len(payload, copied, copied == WS_FRAME_MAX);
    }
    // Only the start of a character or command is queued: the rest comes
    // with the next output, which asks for another callback itself.
    if (send == 0) break;
    int written = lws_write(wsi, payload, send, LWS_WRITE_BINARY);
    if (written < static_cast<int>(send)) {
      lwsl_warn("ERROR %d writing to ws socket.\n", written);
      return -1;
    }
    evbuffer_drain(pss->buffer, send);
  }
  if (!pss->user) {
    // Detached by the server: close once what can be sent is out.
    if (evbuffer_get_length(pss->buffer) == 0 || !lws_send_pipe_choked(wsi)) {
      lws_close_reason(wsi, pss->going_away ? LWS_CLOSE_STATUS_GOINGAWAY : LWS_CLOSE_STATUS_NORMAL,
                       nullptr, 0);
      return -1;
    }
    lws_callback_on_writable(wsi);
    return 0;
  }
  if (evbuffer_get_length(pss->buffer) > 0 && lws_send_pipe_choked(wsi)) {
    lws_callback_on_writable(wsi);
  }
  return 0;
}

// The callbacks of the sub-protocols that carry a user: "ascii" (text
// lines) and "telnet"/"binary" (a telnet stream).  frame is the protocol's
// own frame buffer.
int session_callback(lws *wsi, lws_callback_reasons reason, ws_session *pss, const char *in,
                     size_t len, bool telnet, unsigned char *frame) {
  switch (reason) {
    case LWS_CALLBACK_PROTOCOL_INIT:
      return protocol_init(wsi);
    case LWS_CALLBACK_ESTABLISHED:
      return established(wsi, pss, telnet);
    case LWS_CALLBACK_CLOSED:
      closed(wsi, pss);
      return 0;
    case LWS_CALLBACK_RECEIVE:
      note_received(wsi, pss);
      if (len == 0) return 0;
      // Detached by the server: input is ignored while the output still
      // goes out.  Never established (no usable address): closed now.
      if (!pss->user) return pss->buffer ? 0 : -1;
      // On "telnet" and "binary" text and binary frames alike are telnet
      // input.
      if (!telnet && lws_frame_is_binary(wsi)) return -1;
      take_input(pss, in, len, telnet);
      return 0;
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return writable(wsi, pss, frame, !telnet);
    default:
      return 0;
  }
}

int ws_ascii_callback(lws *wsi, lws_callback_reasons reason, void *user, void *in, size_t len) {
  static unsigned char frame[LWS_PRE + WS_FRAME_MAX];
  return session_callback(wsi, reason, static_cast<ws_session *>(user),
                          static_cast<const char *>(in), len, false, frame);
}

int ws_telnet_callback(lws *wsi, lws_callback_reasons reason, void *user, void *in, size_t len) {
  static unsigned char frame[LWS_PRE + WS_FRAME_MAX];
  return session_callback(wsi, reason, static_cast<ws_session *>(user),
                          static_cast<const char *>(in), len, true, frame);
}

// The session of a connection that carries a user, or null.
ws_session *user_session(lws *wsi) {
  const lws_protocols *protocol = lws_get_protocol(wsi);
  if (!protocol || (protocol->id != WS_ID_ASCII && protocol->id != WS_ID_TELNET)) return nullptr;
  return static_cast<ws_session *>(lws_wsi_user(wsi));
}

}  // namespace

void WebsocketTransport::write(const char *data, size_t len) {
  if (!(user_->iflags & IFLAG_WS_OPEN)) {
    debug_message("User hasn't completed websocket upgrade! can't send message.\n");
    return;
  }
  if (!user_->lws) return;
  ws_session *pss = user_session(user_->lws);
  if (!pss || !pss->buffer) return;
  if (evbuffer_get_length(pss->buffer) > OUTPUT_PENDING_LIMIT) {
    if (mark_output_stuck(user_)) lws_set_timeout(user_->lws, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
    return;
  }
  evbuffer_add(pss->buffer, data, len);
  lws_callback_on_writable(user_->lws);
}

void WebsocketTransport::resume_input() {
  lws *wsi = user_->lws;
  ws_session *pss = wsi ? user_session(wsi) : nullptr;
  // This transport may be gone once LPC code has run: only wsi and pss
  // are used.
  if (pss && pss->user) resume_held_input(wsi, pss);
}

void WebsocketTransport::close() {
  if (lws *wsi = user_->lws) {
    if (ws_session *pss = user_session(wsi)) {
      pss->user = nullptr;
      // Held input goes with the record; the close handshake needs the
      // socket read.
      if (pss->paused) {
        pss->paused = false;
        lws_rx_flow_control(wsi, 1);
      }
    }
    user_->lws = nullptr;
    // The writable callback sends what is queued and then closes; a peer
    // that takes nothing is cut off after the grace time.
    lws_set_timeout(wsi, PENDING_FLUSH_STORED_SEND_BEFORE_CLOSE, CLOSE_GRACE_SECONDS);
    lws_callback_on_writable(wsi);
  }
  free_command_event();
}

bool ws_create_context(port_def_t &port) {
  static void *foreign_loops[1];
  foreign_loops[0] = g_event_base;
  lws_set_log_level(LLL_ERR | LLL_WARN | LLL_USER, lws_log);

  const char *dir = config_str[CFG_WEBSOCKET_HTTP_DIR];
  mount = lws_http_mount{};
  mount.mountpoint = "/";
  mount.mountpoint_len = 1;
  mount.origin = dir;
  mount.def = "index.html";
  mount.origin_protocol = LWSMPRO_FILE;

  lws_context_creation_info info{};
  info.foreign_loops = foreign_loops;
  info.protocols = protocols;
  info.extensions = extensions;
  info.mounts = &mount;
  info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
  info.pt_serv_buf_size = 131072;
  info.options = LWS_SERVER_OPTION_LIBEVENT | LWS_SERVER_OPTION_VALIDATE_UTF8;
  bool tls = !port.tls_cert.empty() && !port.tls_key.empty();
  if (tls) {
    info.options |= LWS_SERVER_OPTION_ALLOW_NON_SSL_ON_SSL_PORT |
                    LWS_SERVER_OPTION_REDIRECT_HTTP_TO_HTTPS | LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    info.ssl_cert_filepath = port.tls_cert.c_str();
    info.ssl_private_key_filepath = port.tls_key.c_str();
    info.ssl_cipher_list =
        "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
        "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
        "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384";
    info.ssl_options_set = SSL_OP_NO_SSLv3;
    info.ssl_options_clear = SSL_OP_CIPHER_SERVER_PREFERENCE;
  }
  info.user = &port;

  lws_context *context = lws_create_context(&info);
  if (!context) {
    debug_message("Unable to create websocket context for port %d.\n", port.port);
    return false;
  }
  lws_plat_file_ops *fops = lws_get_fops(context);
  if (fops->LWS_FOP_OPEN != contained_open) {
    platform_open = fops->LWS_FOP_OPEN;
    fops->LWS_FOP_OPEN = contained_open;
  }
  port.lws_context = context;
  std::string names;
  for (const lws_protocols *p = protocols; p->name; p++) names += std::string(p->name) + " ";
  lwsl_user("WS protocols supported: %s\n", names.c_str());
  return true;
}

bool ws_adopt_socket(port_def_t &port, int fd) {
  lws_vhost *vhost = port.lws_context ? lws_get_vhost_by_name(port.lws_context, "default") : nullptr;
  if (!vhost) {
    evutil_closesocket(fd);
    return false;
  }
  lws_sock_file_fd_type desc;
  desc.sockfd = fd;
  auto type = static_cast<lws_adoption_type>(LWS_ADOPT_SOCKET | LWS_ADOPT_HTTP | LWS_ADOPT_ALLOW_SSL);
  // On failure the library has closed the socket itself.
  return lws_adopt_descriptor_vhost(vhost, type, desc, nullptr, nullptr) != nullptr;
}

namespace {

// The longest the shutdown waits for WebSocket peers, in milliseconds: a
// peer that takes nothing is cut off by the context's destruction then.
constexpr int DRAIN_LIMIT_MS = CLOSE_GRACE_SECONDS * 1000;

// Services the draining connections alone, with no turn of the event loop
// (which would run call-outs, commands and LPC socket events during the
// shutdown), until each has closed or the limit has passed.  Every other
// round waits for input only: a socket is nearly always writable, and the
// close handshake waits on the peer.
void drain_connections() {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  std::vector<pollfd> fds;
  for (int round = 0; !draining.empty(); round++) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= DRAIN_LIMIT_MS) return;
    short events = round % 2 ? POLLIN : POLLIN | POLLOUT;
    fds.clear();
    for (const draining_t &d : draining) fds.push_back({d.fd, events, 0});
    if (poll(fds.data(), fds.size(), std::min<long>(10, DRAIN_LIMIT_MS - elapsed)) < 0 &&
        errno != EINTR) {
      return;
    }
    // Servicing one connection may close it and erase it from the list.
    for (const pollfd &p : fds) {
      if (!p.revents) continue;
      auto at = std::find_if(draining.begin(), draining.end(),
                             [&p](const draining_t &d) { return d.fd == p.fd; });
      if (at == draining.end()) continue;
      lws_pollfd ready{p.fd, p.events, p.revents};
      lws_service_fd(at->context, &ready);
    }
  }
}

// Destroys the port's context and every connection in it.
void destroy_context(port_def_t &port) {
  if (!port.lws_context) return;
  destroying = true;
  lws_context_destroy(port.lws_context);
  port.lws_context = nullptr;
  destroying = false;
}

}  // namespace

void ws_shutdown_connections() {
  for (interactive_t *user : all_users) {
    lws *wsi = user->lws;
    ws_session *pss = wsi ? user_session(wsi) : nullptr;
    if (!pss) continue;
    pss->going_away = true;
    draining.push_back({wsi, lws_get_context(wsi), lws_get_socket_fd(wsi)});
    if (user->transport) user->transport->close();
  }
  drain_connections();
  draining.clear();
  for (port_def_t &port : external_port) destroy_context(port);
}
