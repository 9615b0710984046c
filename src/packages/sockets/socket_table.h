// The table of sockets that LPC code opens itself: one lpc_socket_t per
// descriptor, the modes, states and flag bits, the socket options, and the
// result codes the socket efuns return.  Main thread only.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <deque>

#include "packages/core/actions.h"
#include "vm/internal/base/svalue.h"

struct event;
struct object_t;
struct ssl_ctx_st;
struct ssl_st;

enum socket_mode : int32_t {
  MODE_MUD = 0,              // whole LPC values in length-prefixed frames
  MODE_STREAM = 1,           // text over TCP
  MODE_DATAGRAM = 2,         // text over UDP, with the sender's address
  MODE_STREAM_BINARY = 3,    // asked for by LPC; stored as MODE_STREAM + SF_BINARY
  MODE_DATAGRAM_BINARY = 4,  // asked for by LPC; stored as MODE_DATAGRAM + SF_BINARY
  MODE_STREAM_TLS = 5,
  MODE_STREAM_TLS_BINARY = 6,
};
constexpr int NUM_SOCKET_MODES = 7;

enum socket_state : int32_t {
  STATE_CLOSED = 0,   // free entry
  STATE_CLOSING = 1,  // closed by LPC, pending output still going out
  STATE_UNBOUND = 2,
  STATE_BOUND = 3,
  STATE_LISTEN = 4,
  STATE_HANDSHAKE = 5,  // TLS handshake running
  STATE_DATA_XFER = 6,
};

enum : uint16_t {
  SF_RELEASED = 0x1,        // being handed to release_ob
  SF_BLOCKED = 0x2,         // output (or a connect) pending; write callback when it clears
  SF_HEADER = 0x4,          // the next MUD-mode bytes are a frame header
  SF_ACCEPT_PENDING = 0x8,  // a listening socket announced a connection
  SF_BINARY = 0x10,
  SF_READ_FUNCTION = 0x20,  // read_callback holds a function pointer
  SF_WRITE_FUNCTION = 0x40,
  SF_CLOSE_FUNCTION = 0x80,
  SF_EXTERNAL = 0x100,  // an external process's socket: not in the traffic counters
  SF_DEAD = 0x200,      // the connection failed: a close never waits for output
  SF_TLS = 0x400,
  SF_TLS_ACCEPTED = 0x800,  // accepted TLS stream: server side of the handshake
};

// Socket options, the slots of lpc_socket_t::options.
enum : int {
  SOCKOPT_TLS_VERIFY_PEER = 1,  // number: a TLS client connect verifies the server
  SOCKOPT_TLS_SNI_HOSTNAME = 2,  // string: server name of the next TLS connect
  SOCKOPT_TLS_CERT = 3,          // string: certificate file of a TLS listen
  SOCKOPT_TLS_KEY = 4,           // string: private-key file of a TLS listen
  NUM_SOCKET_OPTIONS = 5,  // slot 0 is unused
};

// What the socket efuns return: 1 (or a descriptor) on success, else one of
// these; code -n has the message error_strings[n - 1].
enum : int {
  SE_SUCCESS = 1,
  SE_CREATE = -1,
  SE_SETSOCKOPT = -2,
  SE_NONBLOCK = -3,
  SE_NO_SOCKETS = -4,  // a new descriptor would eat into the players' room (net/fd_reserve.h)
  SE_FD_RANGE = -5,
  SE_CLOSED = -6,
  SE_SECURITY = -7,
  SE_IS_BOUND = -8,
  SE_ADDR_IN_USE = -9,
  SE_BIND = -10,
  SE_GETSOCKNAME = -11,
  SE_MODE = -12,
  SE_NOT_BOUND = -13,
  SE_IS_CONNECTED = -14,
  SE_LISTEN = -15,
  SE_NOT_LISTENING = -16,
  SE_WOULD_BLOCK = -17,
  SE_INTERRUPTED = -18,
  SE_ACCEPT = -19,
  SE_IS_LISTENING = -20,
  SE_BAD_ADDR = -21,
  SE_ALREADY = -22,
  SE_REFUSED = -23,
  SE_CONNECT = -24,
  SE_NOT_CONNECTED = -25,
  SE_TYPE = -26,
  SE_SENDTO = -27,
  SE_SEND = -28,
  SE_CALLBACK = -29,
  SE_RELEASED = -30,
  SE_NOT_RELEASED = -31,
  SE_NESTED = -32,
  NUM_SOCKET_ERRORS = 32,
};

// Most bytes a text stream holds between two receives: a character takes
// at most 4.
constexpr int SOCKET_HELD_MAX = 3;

// The argument of both events of an entry.
struct lpc_socket_event_data {
  int idx;  // the descriptor
};

struct lpc_socket_t {
  intptr_t fd;  // platform socket; -1 in a reset entry
  uint16_t flags;
  socket_mode mode;
  socket_state state;
  sockaddr_storage l_addr;
  sockaddr_storage r_addr;
  int l_addrlen;  // 0: no local address
  int r_addrlen;  // 0: no remote address
  object_t *owner_ob;    // no reference: destruction closes the socket first
  object_t *release_ob;  // no reference; set only while a release runs
  string_or_func read_callback;  // per SF_READ_FUNCTION; null: none
  string_or_func write_callback;
  string_or_func close_callback;
  char *r_buf;  // body of the MUD frame being received (malloc)
  int r_off;    // header or body bytes received so far
  int r_len;    // the raw header bytes, then the body length
  char *w_buf;  // pending output (malloc)
  int w_off;    // bytes of w_buf already sent
  int w_len;    // bytes still to send
  // The start of a character a text stream's last receive ended inside,
  // put before the next receive's bytes (socket_frames.h).
  char held[SOCKET_HELD_MAX];
  uint8_t held_len;
  event *ev_read;   // persistent
  event *ev_write;  // one-shot
  lpc_socket_event_data *ev_data;
  ssl_ctx_st *ssl_ctx;  // owned: a client context, or a listening socket's server context
  ssl_st *ssl;
  svalue_t options[NUM_SOCKET_OPTIONS];
  // Bumped each time the entry is taken, so code that ran a callback can
  // tell whether the entry it held was closed and taken again meanwhile.
  uint32_t serial;
};

// Indexed by descriptor; only grows, and entries keep their address.
extern std::deque<lpc_socket_t> lpc_socks;

extern const char *const socket_modes[NUM_SOCKET_MODES];
extern const char *const socket_states[7];
extern const char *const error_strings[NUM_SOCKET_ERRORS + 1];

// Traffic of LPC sockets (external processes' sockets left out).
extern uint64_t inet_socket_in_packets, inet_socket_in_volume;
extern uint64_t inet_socket_out_packets, inet_socket_out_volume;

// The descriptor of the first free entry, or of a new zeroed one appended.
int find_new_socket();
// Resets an entry to free (callbacks and options released).  Buffers,
// events and TLS objects must have been released by the caller.
void clear_socket(int fd);
// The owner of an open entry (state above CLOSING), else null.
object_t *get_socket_owner(int fd);
inline bool valid_descriptor(int fd) { return fd >= 0 && static_cast<size_t>(fd) < lpc_socks.size(); }
// The entry of descriptor d, which must be valid.
inline lpc_socket_t &socket_entry(int d) { return lpc_socks[static_cast<size_t>(d)]; }

// A callback about to be installed, holding already the count its slot will
// hold: a function pointer with one reference, a string as a shared string;
// a null value (or a number) is none.  Efuns take their callbacks before they
// open, accept or change anything, so that a refused count ("Too many
// references to one value.") leaves descriptors, entries and old callbacks as
// they were.  One that is not installed gives its count back.
class taken_callback_t {
 public:
  taken_callback_t() = default;
  explicit taken_callback_t(const svalue_t *value);
  // A share of another entry's callback (`function`: it is a pointer).
  taken_callback_t(const string_or_func &held, bool function);
  taken_callback_t(taken_callback_t &&other) noexcept;
  taken_callback_t(const taken_callback_t &) = delete;
  taken_callback_t &operator=(const taken_callback_t &) = delete;
  ~taken_callback_t();
  // Moves the callback into slot (whose old one is released already); true
  // for a function pointer.
  bool move_into(string_or_func *slot);

 private:
  string_or_func held_{};  // null: none
  bool function_ = false;
};

// Replace an entry's callback of one kind by cb; the old one is released.
void set_read_callback(int fd, taken_callback_t cb);
void set_write_callback(int fd, taken_callback_t cb);
void set_close_callback(int fd, taken_callback_t cb);

// Counts a receive or a send of n bytes on s.
void count_socket_in(const lpc_socket_t &s, int n);
void count_socket_out(const lpc_socket_t &s, int n);
