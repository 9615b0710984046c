// The one logging sink.  debug_message writes to standard output and to the
// debug log; messages issued before the log opens are queued.  Logging never
// fails and never raises an LPC error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Debug categories, one bit each, selected by "-d" options and the debug efuns.
enum debug_level_bits : int {
  DBG_call_out = 0x1,
  DBG_d_flag = 0x4,
  DBG_connections = 0x8,
  DBG_mapping = 0x10,
  DBG_sockets = 0x20,
  DBG_comp_func_tab = 0x40,
  DBG_LPC = 0x80,
  DBG_LPC_line = 0x100,
  DBG_event = 0x200,
  DBG_dns = 0x400,
  DBG_file = 0x800,
  DBG_add_action = 0x1000,
  DBG_telnet = 0x2000,
  DBG_websocket = 0x4000,
  DBG_external_start = 0x8000,
};

// One named debug category.
struct debug_t {
  const char *name;
  unsigned int bit;
};
constexpr int NUM_DEBUG_LEVELS = 15;
extern const debug_t levels[NUM_DEBUG_LEVELS];

// The bit of the category of exactly this name (case-sensitive), 0 if none.
unsigned int lookup_debug_level(const char *name);

extern int debug_level;

// Opens the debug log named by "log directory" and "debug log file" (relative
// to the current directory) for appending, and writes the messages held so
// far into it.  Called once, after the configuration is read.  If no log
// opens, the held messages are dropped and no more are kept.  The log follows
// its name: once the name (taken from that same directory) reaches another
// file or none, because LPC code replaced or removed the log, the next
// message opens the name afresh and goes there.
void reset_debug_message_fp();

void debug_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes "[time] file:line text" when `bit` is set in debug_level; a disabled
// category costs one bit test.
void debug_log_impl(const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
#define debug_log(bit, ...)                                      \
  do {                                                           \
    if (__builtin_expect(debug_level & (bit), 0))                \
      debug_log_impl(__FILE__, __LINE__, __VA_ARGS__);           \
  } while (0)

// Caller-given text (a path, an object name, a command line) as it may
// stand inside one log line: backslash and control characters escaped
// ("\\", "\n", "\r", "\t", "\xHH"), so that it can neither end the line nor
// forge another, and cut after LOGGED_TEXT_MAX bytes at a character boundary
// with "...(+N bytes)" naming how much of the text was left out.
constexpr size_t LOGGED_TEXT_MAX = 200;
std::string logged_text(std::string_view text);
// logged_text of a message that may end its own line (an error text, a
// warning): one final line feed stays the end of the line, every other
// character is escaped and cut as above.
std::string logged_message(std::string_view text);
// Text a compile diagnostic quotes (a file name, its message, a macro
// name, a note) as the debug log takes it: as written, backslashes and tabs
// included, save that a control byte or DEL, which could write a terminal
// sequence or start a line, is escaped as logged_text escapes it.  Not cut.
std::string logged_quote(std::string_view text);
// A source line shown above a caret in the debug log: each control byte
// other than the tab, and DEL, becomes one '?', so that every byte keeps its
// column and a caret counted in the source's bytes stays under its character.
std::string logged_source_line(std::string_view line);
