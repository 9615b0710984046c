/*
 * Turns the text of a configuration file into the global tables declared below: integers, strings,
 * listening ports and external commands. read_config() gathers the file's bytes and ends the
 * process when reading or parsing fails; load_config_text() works on text already in memory and
 * reports failure by its result. Both begin with reset_tables(); split_lines() then stores the
 * cleaned lines in config_lines, which apply_config() searches key by key through scan_string()
 * and scan_int(). The search goes from a known key to a line, so a line that no key matches has no
 * effect. Tables and line list are shared without a lock, so two loads must not overlap.
 */
#include "base/internal/rc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/internal/interrupted_call.h"
#include "base/internal/log.h"

// Indexed by a setting's number less CONFIG_INT_BASE for the rows of INT_FLAGS, and directly by
// CFG_PORT_NUMBER for the port number. A slot that nothing sets stays 0.
int32_t config_int[NUM_CONFIG_INTS];
// Null between reset_tables() and the end of apply_config(); after a successful load an unset slot
// holds an empty string. owned_str tells which entries set_str() allocated.
char *config_str[NUM_CONFIG_STRS];
// Entry n - 1 holds the line "external_port_<n>"; entry 0 may come from "port number" instead.
port_def_t external_port[NUM_EXTERNAL_PORTS];
// Entry n - 1 holds the line "external_cmd_<n>", as a strdup copy that the next reset_tables()
// frees, or null where the file has no such line.
char *external_cmd[NUM_EXTERNAL_CMDS];

// Each row gives the key, the setting's number, the default, the lowest and highest value
// accepted, then a heading and a description. "maximum local variables", for one, starts at 64 and
// accepts 64 to 255. The number of rows must agree with NUM_INT_FLAGS: every loop here walks the
// whole array and reads the key of each row, so a row left out at the end would be visited without
// a key. The order of rows is also the order print_rc_table() prints them in.
const FlagEntry INT_FLAGS[NUM_INT_FLAGS] = {
    {"time to clean up", 258, 600, 0, INT32_MAX, "Timing & Lifecycle",
     "Seconds an object may be idle before clean_up() is called on it; should be well above 'time to swap'."},
    {"time to reset", 259, 900, 0, INT32_MAX, "Timing & Lifecycle",
     "Seconds between successive reset() calls on an object."},
    {"time to swap", 260, 300, 0, INT32_MAX, "Timing & Lifecycle",
     "Seconds an unused object stays in memory before being swapped out; 0 disables swapping."},
    {"evaluator stack size", 262, 65536, 0, INT32_MAX, "Limits",
     "Maximum size of the evaluator stack, which holds all local variables and call arguments."},
    {"inherit chain size", 263, 30, 0, INT32_MAX, "Limits",
     "Maximum depth of an object's inheritance chain."},
    {"maximum evaluation cost", 264, 30000000, 0, INT32_MAX, "Limits",
     "Maximum eval cost a single thread may consume before execution is aborted."},
    {"maximum local variables", 265, 64, 64, 255, "Limits",
     "Maximum number of local variables in a single function."},
    {"maximum call depth", 266, 150, 0, INT32_MAX, "Limits",
     "Maximum nesting depth of LPC function calls."},
    {"maximum array size", 267, 15000, 0, INT32_MAX, "Limits",
     "Maximum number of elements in a single array."},
    {"maximum buffer size", 268, 1048576, 0, INT32_MAX, "Limits",
     "Maximum size, in bytes, of a single buffer variable."},
    {"maximum mapping size", 269, 150000, 0, INT32_MAX, "Limits",
     "Maximum number of entries in a single mapping."},
    {"maximum string length", 270, 1048576, 0, INT32_MAX, "Limits",
     "Maximum length, in bytes, of a single string variable."},
    {"maximum bits in a bitfield", 271, 12000, 0, INT32_MAX, "Limits",
     "Maximum number of bits in a bitfield (stored 6 bits per printable byte)."},
    {"maximum byte transfer", 272, 262144, 0, INT32_MAX, "Limits",
     "Maximum number of bytes a single read_bytes()/write_bytes() call may transfer."},
    {"maximum read file size", 273, 262144, 0, INT32_MAX, "Limits",
     "Maximum size, in bytes, of a file that read_file() may read."},
    {"hash table size", 275, 65536, 7001, INT32_MAX, "Hash Tables",
     "Size of the shared-string hash table; should be prime, roughly 1/5 of the number of distinct strings."},
    {"object table size", 276, 4096, 1024, INT32_MAX, "Hash Tables",
     "Size of the object hash table; roughly 1/4 of the number of objects in the game."},
    {"living hash table size", 277, 256, 256, INT32_MAX, "Hash Tables",
     "Size of the find_living() hash table; must be one of 4, 16, 64, 256, 1024, or 4096."},
    {"gametick msec", 280, 1000, 0, INT32_MAX, "Timing & Lifecycle",
     "Granularity of in-game time in milliseconds (the shortest visible time interval)."},
    {"heartbeat interval msec", 281, 1000, 0, INT32_MAX, "Timing & Lifecycle",
     "Heartbeat interval in milliseconds."},
    {"sane explode string", 282, 1, 0, INT32_MAX, "Language Behavior",
     "explode() strips at most one leading delimiter (and still one trailing delimiter)."},
    {"reversible explode string", 283, 0, 0, INT32_MAX, "Language Behavior",
     "Make implode(explode(x, y), y) always equal x; overrides 'sane explode string'."},
    {"sane sorting", 284, 1, 0, INT32_MAX, "Language Behavior",
     "Use a well-defined, stable ordering for the driver's sorting operations."},
    {"call other type check", 287, 0, 0, INT32_MAX, "Type Checking",
     "Enable type checking for call_other() (the -> operator on objects)."},
    {"call other warn", 288, 0, 0, INT32_MAX, "Type Checking",
     "Emit warnings instead of errors for call_other() type mismatches."},
    {"mudlib error handler", 289, 1, 0, INT32_MAX, "Error Handling",
     "Pass runtime errors to the master object's error_handler() instead of handling them in the driver."},
    {"no resets", 290, 0, 0, INT32_MAX, "Reset Behavior",
     "Completely disable the periodic calling of reset()."},
    {"lazy resets", 291, 0, 0, INT32_MAX, "Reset Behavior",
     "Only call reset() when an object is touched via call_other() or move_object()."},
    {"randomized resets", 292, 1, 0, INT32_MAX, "Reset Behavior",
     "Spread reset() calls over a randomized interval rather than firing them all at once."},
    {"no ansi", 293, 1, 0, INT32_MAX, "Player I/O",
     "Replace ANSI escape characters (ASCII 27) in user input with a space before add_actions run."},
    {"strip before process input", 294, 1, 0, INT32_MAX, "Player I/O",
     "Strip ANSI before process_input() sees the input, rather than only before add_actions are called."},
    {"this_player in call_out", 295, 1, 0, INT32_MAX, "Language Behavior",
     "Make this_player() usable from within call_out() callbacks, and from the callbacks of other deferred efuns (resolve(), async_read(), async_write(), async_getdir(), async_db_exec())."},
    {"trace", 296, 1, 0, INT32_MAX, "Diagnostics",
     "Enable the trace() and traceprefix() efuns (leaving it off runs slightly faster)."},
    {"trace code", 297, 0, 0, INT32_MAX, "Diagnostics",
     "Include the preceding lines of LPC code in error traces (slower)."},
    {"interactive catch tell", 298, 0, 0, INT32_MAX, "Player I/O",
     "Call catch_tell() on interactive users as well as on NPCs."},
    {"receive snoop", 299, 1, 0, INT32_MAX, "Player I/O",
     "Send snoop text to receive_snoop() in the snooper instead of directly via add_message()."},
    {"snoop shadowed", 300, 0, 0, INT32_MAX, "Player I/O",
     "Report snooped output even when the target's catch_tell() is shadowed (prefixed with $$)."},
    {"reverse defer", 301, 0, 0, INT32_MAX, "Language Behavior",
     "Run deferred functions registered with defer() in reverse order."},
    {"has console", 302, 1, 0, INT32_MAX, "Diagnostics",
     "Allow the driver's interactive console via the -C command-line argument."},
    {"noninteractive stderr write", 303, 0, 0, INT32_MAX, "Player I/O",
     "Write tells/messages sent to non-interactive objects to stderr, prefixed with ']' (legacy behavior)."},
    {"trap crashes", 304, 1, 0, INT32_MAX, "Error Handling",
     "Call crash() in the master object and shut down cleanly on signals that would otherwise crash the driver."},
    {"old type behavior", 305, 0, 0, INT32_MAX, "Type Checking",
     "Reintroduce a legacy type-checking bug for backwards compatibility."},
    {"old range behavior", 306, 0, 0, INT32_MAX, "Language Behavior",
     "Treat negative range indices in strings/buffers as counting from the end (rvalue use only)."},
    {"warn old range behavior", 307, 1, 0, INT32_MAX, "Language Behavior",
     "Warn when code relies on 'old range behavior'."},
    {"suppress argument warnings", 308, 1, 0, INT32_MAX, "Diagnostics",
     "Suppress unused-argument warnings, warning only about unused local variables."},
    {"enable_commands call init", 309, 1, 0, INT32_MAX, "Language Behavior",
     "Call init() in an object when enable_commands() is invoked on it."},
    {"sprintf add_justified ignore ANSI colors", 310, 1, 0, INT32_MAX, "Language Behavior",
     "Make sprintf() column justification ignore ANSI color codes when computing field width."},
    {"call_out(0) nest level", 312, 1000, 0, INT32_MAX, "Language Behavior",
     "Maximum nesting level for chains of call_out(0) within a single backend cycle."},
    {"trace lpc execution context", 313, 0, 0, INT32_MAX, "Diagnostics",
     "Record LPC execution context for tracing and debugging."},
    {"trace lpc instructions", 314, 0, 0, INT32_MAX, "Diagnostics",
     "Trace individual LPC instructions for debugging."},
    {"display preload progress", 321, 1, 0, INT32_MAX, "Diagnostics",
     "Print each file name to the debug log while preload files are loaded at boot."},
    {"enable mxp", 315, 0, 0, INT32_MAX, "Protocol Support",
     "Advertise and enable the MXP telnet protocol."},
    {"enable gmcp", 316, 0, 0, INT32_MAX, "Protocol Support",
     "Advertise and enable the GMCP telnet protocol."},
    {"enable zmp", 317, 0, 0, INT32_MAX, "Protocol Support",
     "Advertise and enable the ZMP telnet protocol."},
    {"enable mssp", 318, 1, 0, INT32_MAX, "Protocol Support",
     "Advertise and enable the MSSP telnet protocol."},
    {"enable msp", 319, 1, 0, INT32_MAX, "Protocol Support",
     "Advertise and enable the MSP telnet protocol."},
    {"enable msdp", 320, 0, 0, INT32_MAX, "Protocol Support",
     "Advertise and enable the MSDP telnet protocol."},
};

// The second column is the index into config_str itself, with no base taken off, unlike INT_FLAGS.
// The third tells report_lookup() what a missing line means: 1 ends start-up, -1 logs a warning, 0
// passes silently. In the last two cases the slot is set to an empty string.
const StrFlagEntry STR_FLAGS[NUM_STR_FLAGS] = {
    {"name", 0, 1, "config file: mn", "Identity & Network",
     "Name of this MUD."},
    {"mudlib directory", 2, 1, "config file: mld", "Directory Structure",
     "Absolute path to the mudlib root (this path is not relative to the mudlib)."},
    {"log directory", 4, 1, "config file: ld", "Directory Structure",
     "Filesystem directory for debug.log and stats files, resolved relative to the driver's working directory (leading slashes are stripped); not a mudlib virtual path."},
    {"include directories", 5, 1, "config file: id", "Directory Structure",
     "Colon-separated list of directories searched by `#include <...>`."},
    {"master file", 7, 1, "config file: mf", "Core Files",
     "Path to the object that defines the master object."},
    {"simulated efun file", 8, 0, "config file: sef", "Core Files",
     "Path to the object that defines global simulated efuns."},
    {"debug log file", 10, -1, "config file: dlf", "Logging",
     "Filename (within the log directory) for the driver's debug log."},
    {"default error message", 11, 0, "config file: dem", "Error Handling",
     "Message shown to players when error() occurs."},
    {"mud ip", 14, 0, "config file: mi", "Identity & Network",
     "IP address to bind to; useful on hosts with multiple network addresses."},
    {"ffi allowed libraries", 16, 0, "config file: fal", "Security",
     "Colon-separated allow-list of shared-library paths that ffi_load() may open (package_ffi). Empty means the driver imposes no path restriction and defers entirely to the master apply valid_ffi(); every ffi_load/symbol/prepare/callback is gated by that apply regardless."},
    {"allowed os environment variables", 17, 0, "config file: aoev", "Security",
     "Colon-separated allow-list of environment variable names readable via get_os_env() (package_contrib). Names in 'writable os environment variables' are readable too. Empty (the default) denies all access."},
    {"writable os environment variables", 18, 0, "config file: woev", "Security",
     "Colon-separated allow-list of environment variable names that set_os_env() may modify (package_contrib); these are implicitly readable. Empty (the default) denies all writes."},
};

namespace {

// A lookup of a key no longer in use: found means warn and ignore.
constexpr int OBSOLETE = -2;
// Only this many characters of a line are read; a line of this length or
// longer may have been cut.
constexpr size_t MAX_LINE = 119;

// The file's significant lines (comments and outer white space removed),
// alive only while the configuration is read.
std::vector<std::string> config_lines;

// Unlike std::isspace this does not depend on the locale, and it accepts a negative char, which
// bytes above 127 are where char is signed. Including '\r' lets files with CRLF line ends read the
// same as others.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Matches "key : " at the start of the line: each blank of the key and the
// blanks around the colon match any run of white space, including none.
// Returns the position just after the white space following the colon, or
// npos when the line does not hold this key.
size_t match_key(const std::string &line, const char *key) {
  // For the key "port number" and the line "port number : 4000\n", the key ends at 11, the blank
  // is skipped to the colon at 12, and the result is 14, where "4000" starts.
  size_t i = 0;
  for (const char *k = key; *k; k++) {
    // A blank in the key does not demand one in the line, so "portnumber:4000" matches "port
    // number" too.
    if (*k == ' ') {
      while (i < line.size() && is_space(line[i])) i++;
    } else {
      // Other characters must be equal, case included; running out of line is a mismatch as well.
      if (i >= line.size() || line[i] != *k) return std::string::npos;
      i++;
    }
  }
  while (i < line.size() && is_space(line[i])) i++;
  // Demanding the colon here keeps a key from matching a longer one that starts the same:
  // "external_port_1" does not match "external_port_1_tls : ...", nor "external_port_10 : ...".
  if (i >= line.size() || line[i] != ':') return std::string::npos;
  i++;
  while (i < line.size() && is_space(line[i])) i++;
  // The stored line's "\n" is white space too, so with an empty value this is line.size(), one
  // past the last character. Callers must allow for that.
  return i;
}

// An optional sign and at least one digit; what follows is ignored.  A number
// beyond the 32-bit range is clamped so the range test refuses it.
bool parse_int(const char *text, int64_t *out) {
  // p only checks the shape of the text; strtoll reads from text again, so that it sees the sign.
  // The check comes first because strtoll would skip leading white space and return 0 for text
  // with no digits.
  const char *p = text;
  if (*p == '+' || *p == '-') p++;
  if (*p < '0' || *p > '9') return false;
  // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // make a good number look too large.
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  // On ERANGE strtoll returns the limit with the number's sign, so the sign of v still picks the
  // right end. "3000000000" fits 64 bits but not 32 and becomes INT64_MAX, above every highest
  // value in INT_FLAGS and above 65535 for a port.
  if (errno == ERANGE || v > INT32_MAX) v = v < 0 ? INT64_MIN : INT64_MAX;
  if (v < INT32_MIN) v = INT64_MIN;
  *out = v;
  return true;
}

// Reports a missing or obsolete key by its lookup name (the key and a blank);
// a missing required key ends start-up, so this returns false for it.
bool report_lookup(const char *key, bool found, int required) {
  // The blank added here shows up in the messages only; match_key() works on the bare key.
  std::string name = std::string(key) + " ";
  if (found && required == OBSOLETE) {
    debug_message("*Warning: obsolete line in config file, please delete:\n\t%s\n", name.c_str());
  } else if (!found && required == -1) {
    debug_message("*Warning: Missing line in config file:\n\t%s\n", name.c_str());
  } else if (!found && required == 1) {
    debug_message("*Error in config file.  Missing line:\n\t%s\n", name.c_str());
    return false;
  }
  // Every case but a missing key with required 1 lets start-up go on, the warnings included.
  return true;
}

// Looks one string key up; the first line that gives it a non-empty value wins.
bool scan_string(const char *key, std::string *value, int required, bool *ok) {
  // Cleared first so that a failed lookup leaves an empty string rather than the previous key's
  // value; the STR_FLAGS loop in apply_config() stores value without looking at the result.
  value->clear();
  bool found = false;
  for (const auto &line : config_lines) {
    // A line such as "name :" gives a position at the end of the line and is passed over, so a
    // later "name : Foo" still counts, and a required key with only empty lines is reported as
    // missing.
    size_t at = match_key(line, key);
    // Stored lines end in "\n", which the value never includes.
    if (at == std::string::npos || at >= line.size()) continue;
    *value = line.substr(at, line.size() - 1 - at);
    found = true;
    break;
  }
  // ok is only ever lowered, never set to true, so the caller must start it as true and can test
  // it after one lookup or several.
  if (!report_lookup(key, found, required)) *ok = false;
  // An obsolete key returns false even when its line exists, so the caller cannot take it for a
  // live setting.
  return found && required != OBSOLETE;
}

// Looks one integer key up; lines whose value is not a number are passed over.
bool scan_int(const char *key, int64_t *value, int required) {
  *value = 0;
  bool found = false;
  for (const auto &line : config_lines) {
    size_t at = match_key(line, key);
    if (at == std::string::npos) continue;
    // With an empty value, at equals the line's length and the pointer is at the terminating null,
    // which parse_int() refuses; the search then goes on with the next line.
    if (parse_int(line.c_str() + at, value)) {
      found = true;
      break;
    }
  }
  // The result can be dropped because the callers here pass 0 or OBSOLETE, for which
  // report_lookup() returns true.
  report_lookup(key, found, required);
  return found && required != OBSOLETE;
}

// Strings this module allocated, so a second read frees only its own.
bool owned_str[NUM_CONFIG_STRS];

void set_str(int slot, const std::string &value) {
  // A pointer in a slot not marked as owned was put there by someone else, perhaps to a literal,
  // and must not be freed.
  if (owned_str[slot]) std::free(config_str[slot]);
  config_str[slot] = strdup(value.c_str());
  owned_str[slot] = true;
}

void reset_tables() {
  // Pointers are cleared along with their ownership marks, so that set_str() in the coming load
  // does not free the same memory twice. Any pointer kept from an earlier load through set_str()
  // dangles after this.
  for (int i = 0; i < NUM_CONFIG_STRS; i++) {
    if (owned_str[i]) std::free(config_str[i]);
    config_str[i] = nullptr;
    owned_str[i] = false;
  }
  for (auto &cmd : external_cmd) {
    std::free(cmd);
    cmd = nullptr;
  }
  std::memset(config_int, 0, sizeof config_int);
  // Defaults go in before any line is read; apply_config() then writes a slot only for a valid
  // value that differs, and a refused value leaves the default standing.
  for (const auto &flag : INT_FLAGS) config_int[flag.pos - CONFIG_INT_BASE] = flag.defaultValue;
  // The descriptors are overwritten with -1, not closed. The TLS names are cleared here because
  // the port loop in apply_config() resets only kind and fd.
  for (auto &port : external_port) {
    port.kind = PORT_UNDEFINED;
    port.port = 0;
    port.fd = -1;
    port.tls_cert.clear();
    port.tls_key.clear();
  }
}

// Turns "port number : 4000 # main\r" into "port number : 4000\n". The "\n" put back at the end is
// what scan_string() counts on when it cuts one character off the value.
void split_lines(const std::string &text) {
  config_lines.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline ends at the end of the text; start then moves past the size
    // and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;

    // The length is taken before comments and white space are removed, so a long comment draws the
    // warning too. A line of exactly 119 characters is warned about but loses nothing.
    if (line.size() >= MAX_LINE) {
      line.resize(MAX_LINE);
      debug_message("*Warning: possible truncated config line: %s\n", line.c_str());
    }
    // The first '#' starts a comment wherever it stands, also inside a value or quotes, so no
    // value can contain one.
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    size_t b = 0, e = line.size();
    while (b < e && is_space(line[b])) b++;
    while (e > b && is_space(line[e - 1])) e--;
    // Blank lines and lines holding just a comment are dropped, so a stored line has at least one
    // character before its "\n".
    if (b == e) continue;
    config_lines.push_back(line.substr(b, e - b) + "\n");
  }
}

// Keys that no longer mean anything, in the order their warnings come; the
// string ones match any value, the others only a number.
struct obsolete_key_t {
  const char *key;
  bool is_string;
};
const obsolete_key_t OBSOLETE_KEYS[] = {
    {"address server ip", true}, {"address server port", false}, {"reserved size", false},
    {"fd6 kind", true},          {"fd6 port", false},            {"binary directory", true},
    {"swap file", true},         {"wombles", false},             {"warn tab", false},
};

// A listening port is a TCP port number; 0 means no listener.  Anything
// else would be cut to 16 bits by the bind, so it ends start-up.
bool port_in_range(const char *key, const std::string &value, int64_t number) {
  // Both ends matter: 70000 cut to 16 bits would be port 4464. The caller may cast the number to
  // 32 bits once this returns true.
  if (number >= 0 && number <= 65535) return true;
  debug_message("Error in config file: '%s : %s': a port number must be 0 to 65535.\n", key,
                value.c_str());
  return false;
}

// Steps after the lines are stored; false when start-up must end.
bool apply_config() {
  std::string value;
  bool ok = true;

  if (scan_string("global include file", &value, 0, &ok)) {
    // value[0] exists, since scan_string() returns true only for a non-empty value.
    if (value[0] != '"' && value[0] != '<') {
      debug_message("Missing '\"' or '<' around global include file name; adding quotes.\n");
      value = "\"" + value + "\"";
    }
    set_str(CFG_GLOBAL_INCLUDE_FILE, value);
  }

  for (const auto &flag : STR_FLAGS) {
    scan_string(flag.key, &value, flag.required, &ok);
    // Tested inside the loop, so the first missing required key ends the load and later ones are
    // not reported.
    if (!ok) return false;
    set_str(flag.pos, value);
  }

  if (scan_string("default fail message", &value, 0, &ok)) {
    // The newline is added here because the line's own was taken off with the value.
    set_str(CFG_DEFAULT_FAIL_MESSAGE, value + "\n");
  } else {
    set_str(CFG_DEFAULT_FAIL_MESSAGE, "What?\n");
  }

  // The first port number that external_port_<n> lines may define; it becomes 2 when "port number"
  // has taken entry 0.
  int first_port = 1;
  int64_t number;
  if (scan_int("port number", &number, 0)) {
    // The line as written: a number past 32 bits is read clamped.
    std::string written;
    // The text is needed for the error message alone, so it is looked up only when the number is
    // about to be refused.
    if (number < 0 || number > 65535) scan_string("port number", &written, 0, &ok);
    if (!port_in_range("port number", written, number)) return false;
    config_int[CFG_PORT_NUMBER] = static_cast<int32_t>(number);
    external_port[0].kind = PORT_TELNET;
    external_port[0].port = static_cast<int32_t>(number);
    // Looked up only to warn that the line has no effect; "port number" wins wherever the two
    // stand in the file.
    if (scan_string("external_port_1", &value, 0, &ok)) {
      debug_message(
          "Warning: external_port_1 already defined to be 'telnet %i' by the line\n"
          "    'port number : %i'; ignoring the line 'external_port_1 : %s'\n",
          external_port[0].port, external_port[0].port, value.c_str());
    }
    first_port = 2;
  }

  char key[64];
  for (int n = first_port; n <= NUM_EXTERNAL_PORTS; n++) {
    port_def_t &port = external_port[n - 1];
    port.kind = PORT_UNDEFINED;
    port.fd = -1;
    std::snprintf(key, sizeof key, "external_port_%i", n);
    // A port without a line stays PORT_UNDEFINED, which the TLS loop below tests.
    if (!scan_string(key, &value, 0, &ok)) continue;

    std::istringstream fields(value);
    std::string kind, digits;
    int64_t port_number;
    fields >> kind >> digits;
    // For "telnet 4000" kind is "telnet" and digits "4000"; further words are ignored. With the
    // number missing, digits stays empty and parse_int() refuses it.
    if (kind.empty() || !parse_int(digits.c_str(), &port_number)) {
      debug_message("Syntax error in port specification\n");
      return false;
    }
    if (!port_in_range(key, value, port_number)) return false;
    port.port = static_cast<int32_t>(port_number);
    if (kind == "telnet") {
      port.kind = PORT_TELNET;
    } else if (kind == "binary") {
      port.kind = PORT_BINARY;
    } else if (kind == "ascii") {
      port.kind = PORT_ASCII;
    } else if (kind == "MUD") {
      port.kind = PORT_MUD;
    } else if (kind == "websocket") {
      port.kind = PORT_WEBSOCKET;
      // The directory becomes a required key only once a websocket port exists. The null test is
      // needed because empty slots are filled further down, and a second websocket port finds the
      // slot set and skips the lookup.
      if (!config_str[CFG_WEBSOCKET_HTTP_DIR] || !*config_str[CFG_WEBSOCKET_HTTP_DIR]) {
        scan_string("websocket http dir", &value, 1, &ok);
        if (!ok) return false;
        set_str(CFG_WEBSOCKET_HTTP_DIR, value);
      }
    } else {
      debug_message("Unknown kind of external port: %s\n", kind.c_str());
      return false;
    }
  }

  // TLS is never dropped silently: a line that cannot take effect is an error.
  for (int n = 1; n <= NUM_EXTERNAL_PORTS; n++) {
    // This loop runs after all ports are read, so that a TLS line may stand before its port's line
    // in the file.
    port_def_t &port = external_port[n - 1];
    std::snprintf(key, sizeof key, "external_port_%i_tls", n);
    if (!scan_string(key, &value, 0, &ok)) continue;
    // Must come before the test of kind: with "port number" in use, port 1 is a defined telnet
    // port and would pass that one.
    if (n < first_port) {
      debug_message(
          "Error in config file: '%s' cannot be used when 'port number' defines port 1; "
          "define the port with 'external_port_1' instead.\n",
          key);
      return false;
    }
    if (port.kind == PORT_UNDEFINED) {
      debug_message("Error in config file: '%s' is given but 'external_port_%i' is not.\n", key,
                    n);
      return false;
    }
    char cert[256], tls_key[256];
    // Both parts are required, in this order, and %s stops at white space, so a file name with a
    // blank in it is refused. The width 255 leaves room for the terminating null in the 256-byte
    // arrays.
    if (std::sscanf(value.c_str(), "cert=%255s key=%255s", cert, tls_key) != 2) {
      debug_message("Error in config file: '%s' must read 'cert=<file> key=<file>', not '%s'.\n",
                    key, value.c_str());
      return false;
    }
    port.tls_cert = cert;
    port.tls_key = tls_key;
  }

  for (int n = 1; n <= NUM_EXTERNAL_CMDS; n++) {
    std::snprintf(key, sizeof key, "external_cmd_%i", n);
    if (scan_string(key, &value, 0, &ok)) external_cmd[n - 1] = strdup(value.c_str());
  }

  // Run only for the warnings; the results are not used, and OBSOLETE cannot lower ok.
  for (const obsolete_key_t &obsolete : OBSOLETE_KEYS) {
    if (obsolete.is_string) {
      scan_string(obsolete.key, &value, OBSOLETE, &ok);
    } else {
      scan_int(obsolete.key, &number, OBSOLETE);
    }
  }

  // Must follow every lookup that sets a string, since from here on a null slot no longer tells
  // "not set yet". Readers of config_str get an empty string instead of null.
  for (int i = 0; i < NUM_CONFIG_STRS; i++) {
    if (!config_str[i]) set_str(i, "");
  }

  for (const auto &flag : INT_FLAGS) {
    // A missing line and one that repeats the default need no work, as reset_tables() has stored
    // the default.
    if (!scan_int(flag.key, &number, 0) || number == flag.defaultValue) continue;
    // An integer out of range is not fatal, unlike a bad port: "maximum local variables : 300" is
    // above 255, so the setting stays at 64. Numbers clamped by parse_int() end here too, which
    // keeps the cast below from cutting digits.
    if (number < flag.minValue || number > flag.maxValue) {
      debug_message("%s: invalid new value, resetting to default.\n", flag.key);
      continue;
    }
    config_int[flag.pos - CONFIG_INT_BASE] = static_cast<int32_t>(number);
  }
  return true;
}

}  // namespace

// May be called again, as each call starts from cleared tables. After false the tables are partly
// filled and some strings may still be null, so they should not be used.
bool load_config_text(const std::string &text) {
  reset_tables();
  split_lines(text);
  bool ok = apply_config();
  config_lines.clear();
  // clear() keeps the vector's storage; this asks for it to be given back, as the lines are not
  // needed after the load.
  config_lines.shrink_to_fit();
  return ok;
}

// The file that was asked for and why it could not be read, on standard
// error (errno is the failure's), then the start-up ends.
[[noreturn]] static void config_file_unreadable(const char *filename) {
  std::fprintf(stderr, "Error: couldn't open config file: %s: %s\n", filename, std::strerror(errno));
  std::exit(-1);
}

// Returns only when the whole configuration was accepted; each failure exits the process. The
// tables are reset here, before the first message, and once more in load_config_text(), which does
// no harm.
void read_config(const char *filename) {
  reset_tables();
  debug_message("Processing config file: %s\n", filename);
  // A signal that interrupts the open or a read is not a failure: the call
  // is made again, a bounded number of times in a row.
  interrupted_calls_t interrupted;
  int fd;
  do {
    fd = open(filename, O_RDONLY | O_CLOEXEC);
  } while (interrupted.again(fd));
  if (fd < 0) config_file_unreadable(filename);
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    // Comes before the test for failure, so that an interrupted read, which returns -1, is
    // repeated and nothing is appended for it.
    if (interrupted.again(n)) continue;
    // A directory opens but cannot be read: report it like a missing file.
    if (n < 0) config_file_unreadable(filename);
    // Zero is the end of the file. A short read is not, so the loop goes on until it sees zero.
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  if (!load_config_text(text)) std::exit(-1);
}

// Prints the values in force after a load, adding the default where it differs. Only the settings
// of INT_FLAGS appear: strings, ports and commands are left out.
void print_rc_table() {
  debug_message("==== Runtime Config Table ====\n");
  for (const auto &flag : INT_FLAGS) {
    int value = config_int[flag.pos - CONFIG_INT_BASE];
    if (value != flag.defaultValue) {
      debug_message("%s : %d # default: %d\n", flag.key, value, flag.defaultValue);
    } else {
      debug_message("%s : %d\n", flag.key, value);
    }
  }
  debug_message("==============================\n");
}
