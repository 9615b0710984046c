// The record of one user connection, its flag word, the list of all of them,
// the traffic counters, and the transports that carry a connection's output.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

struct bufferevent;
struct event;
struct funptr_t;
struct input_echo_t;
struct lws;
struct object_t;
struct sentence_t;
struct ssl_st;
struct svalue_t;
struct telnet_t;
struct UConverter;
struct ed_buffer_s;

// iflags bits.
enum : uint32_t {
  IFLAG_NO_ECHO = 0x1,            // echo is off until the next line is taken
  IFLAG_NO_ESCAPE = 0x2,          // "!" does not escape a pending input_to
  IFLAG_CHAR_MODE = 0x4,          // single-character input
  IFLAG_CHAR_MODE_PAUSED = 0x8,   // character mode suspended for one escaped line
  IFLAG_PROCESS_INPUT = 0x10,     // the user object may have "process_input"
  IFLAG_WRITE_PROMPT = 0x20,      // the user object may have "write_prompt"
  IFLAG_CLOSING = 0x40,           // being torn down: output is dropped
  IFLAG_COMMAND_READY = 0x80,     // a complete command is buffered
  IFLAG_NET_DEAD = 0x100,         // the peer is gone: output is dropped
  IFLAG_FAIL_FUNCTION = 0x200,    // default_err_message holds a function
  IFLAG_TELNET_PEER = 0x400,
  IFLAG_DISCARD_LINE = 0x800,     // input up to the next line end is dropped, with it
  IFLAG_SGA = 0x1000,
  IFLAG_LINEMODE = 0x2000,
  IFLAG_MXP = 0x4000,
  IFLAG_ZMP = 0x8000,
  IFLAG_GMCP = 0x10000,
  IFLAG_WS_OPEN = 0x20000,
  IFLAG_MCCP = 0x40000,
  IFLAG_MSP = 0x80000,
  IFLAG_MSDP = 0x100000,
};

// Size of a connection's input buffer.  Appending stops at
// INPUT_BUFFER_SIZE - 1, so a line can always be NUL-terminated in place.
constexpr int INPUT_BUFFER_SIZE = 1048576;

// The pending input of a connection: text[text_start .. text_end).  The
// block grows as input arrives (never beyond INPUT_BUFFER_SIZE), so an idle
// connection holds none of it.  The decoders work on this alone.
struct input_buffer_t {
  char *text = nullptr;
  int text_cap = 0;    // bytes allocated at text
  int text_end = 0;    // index of the next free byte
  int text_start = 0;  // first byte not yet taken
  // Kept by typed input (on_user_input), so that no byte has to look back
  // over what is pending.  line_start: where the line being typed begins,
  // after the last CR or LF and the NULs right after it; a backspace never
  // erases before it (nor before text_start).  lines_end: just past the
  // last CR or LF appended; a whole line is pending while it is beyond
  // text_start.  A NUL right after a CR or LF closes that line end: it
  // pairs with no line end after it.  end_closed: the CR or LF right before
  // text_end is closed with no NUL after it yet; the NUL goes in only before
  // a byte that would pair with it.
  int line_start = 0;
  int lines_end = 0;
  bool end_closed = false;

  input_buffer_t() = default;
  input_buffer_t(const input_buffer_t &) = delete;
  input_buffer_t &operator=(const input_buffer_t &) = delete;
  ~input_buffer_t();

  int free_space() const { return INPUT_BUFFER_SIZE - text_end; }
  // Makes room for n more bytes after text_end (n is cut to the buffer's
  // size); false when the memory cannot be had.
  bool reserve(int n);
  // Moves the pending bytes to the front.
  void compact();
  void clear() {
    text_start = text_end = line_start = lines_end = 0;
    end_closed = false;
  }
};

class Transport;

struct interactive_t : input_buffer_t {
  object_t *ob = nullptr;  // the user; the master (no reference) until logon
  sentence_t *input_to = nullptr;
  svalue_t *carryover = nullptr;  // input_to's extra arguments
  int num_carry = 0;
  int connection_type = 0;  // PORT_TYPE of the listening port
  int fd = -1;
  sockaddr_storage addr{};
  int addrlen = 0;
  int local_port = 0;
  int external_port = 0;  // index 0..4 of the listening port
  const char *prompt = nullptr;  // not owned
  time_t last_time = 0;          // last command, seconds since 1970
  object_t *snooped_by = nullptr;  // no reference held
  union {
    char *s;  // shared string
    funptr_t *f;
  } default_err_message{};
  int trace_level = 0;
  const char *trace_prefix = nullptr;
  ed_buffer_s *ed_buffer = nullptr;
  uint32_t iflags = 0;
  Transport *transport = nullptr;  // owned
  UConverter *trans = nullptr;     // owned; null: UTF-8
  telnet_t *telnet = nullptr;      // owned
  bool telnet_binary = false;      // BINARY in force for our side: no CR/LF translation
  bool telnet_sb_dropped = false;  // an oversized subnegotiation is skipped up to its IAC SE
  char u8_carry[4]{};
  int u8_carry_len = 0;
  // The CR or LF that ended the last line taken when it was the last byte
  // pending (0 otherwise): the other half of a CR LF or LF CR, arriving as
  // the next byte, belongs to that line end and makes no line of its own.
  char half_line_end = 0;
  // While a read goes through the telnet parser: what it appends, for the
  // snooper's copy (null otherwise).
  input_echo_t *echo = nullptr;
  int naws_w = 0, naws_h = 0;
  bufferevent *ev_buffer = nullptr;
  event *ev_command = nullptr;  // zero-delay command event, made once
  struct lws *lws = nullptr;
  ssl_st *ssl = nullptr;
};

// The live records in order of creation.
extern std::vector<interactive_t *> all_users;

// Global traffic counters.
extern uint64_t inet_in_packets, inet_in_volume;
extern uint64_t inet_packets, inet_volume;
extern uint64_t add_message_calls;

// Output past this many bytes still waiting for a peer that does not read
// means the peer is stuck: further output to it is dropped and the
// connection is closed on the next loop turn.
constexpr size_t OUTPUT_PENDING_LIMIT = 8u << 20;

// Output past OUTPUT_PENDING_LIMIT waits for the peer: marks the connection
// net-dead (output to it is dropped from now on) and logs it.  True the
// first time, when the caller is to close the connection from the loop,
// where "net_dead" may run.
bool mark_output_stuck(interactive_t *user);

// The output channel of a connection.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void write(const char *data, size_t len) = 0;
  // Writes pending output now; 1 when something was written.
  virtual int flush() = 0;
  // Runs the command event on the next loop turn (once, however often asked).
  virtual void schedule_command() = 0;
  virtual bool compresses_stream() const { return false; }
  // After a command has run: takes the input a pause held back, as far as
  // the input buffer has room for it.
  virtual void resume_input() {}
  virtual void close() = 0;
};

class LibeventTransportBase : public Transport {
 public:
  explicit LibeventTransportBase(interactive_t *user) : user_(user) {}
  void schedule_command() override;

 protected:
  // Part of close: the command event goes with the connection.
  void free_command_event();

  interactive_t *user_;
};

// Over the record's buffered socket stream, plain or TLS.
class SocketTransport : public LibeventTransportBase {
 public:
  using LibeventTransportBase::LibeventTransportBase;
  void write(const char *data, size_t len) override;
  int flush() override;
  void resume_input() override;
  void close() override;
};

// Stream callbacks (the argument is the record).
void on_user_read(bufferevent *bev, void *arg);
void on_user_write(bufferevent *bev, void *arg);
void on_user_events(bufferevent *bev, short events, void *arg);

// Takes what the stream holds and hands it to the port kind's decoder.
void get_user_data(interactive_t *user);
// The connection of ob, or null for none (or a destructed ob).
interactive_t *connection_of(object_t *ob);
// Adds a read of n bytes to the global and the port's counters.
void count_read(interactive_t *user, size_t n);
// A new string of len bytes on the stack, cut to "maximum string length"
// (at a character boundary).
void push_text(const char *text, size_t len);
// The same with each invalid UTF-8 sequence replaced by U+FFFD first.
void push_scrubbed(const char *data, size_t len);

// Releases the notify_fail message of the current command.
void clear_default_err_message(interactive_t *user);

// Frees a record whose connection was torn down.  Readers may still be
// inside it, so the memory goes at the next loop turn.
void release_user_record(interactive_t *user);
// Frees the released records now; the shutdown calls it, as no loop turn
// follows it.
void free_released_user_records();
