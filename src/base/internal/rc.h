// The loaded configuration: read once at start-up, then read directly by
// every subsystem by slot.  Integer key at schema position p lives in
// config_int[p - 256]; string key at position p in config_str[p].
#pragma once

#include <cstdint>
#include <string>

// Integer slots (position = 256 + slot).  Slot 0 holds "port number".
enum config_int_slot {
  CFG_PORT_NUMBER = 0,
  CFG_TIME_TO_CLEAN_UP = 2,
  CFG_TIME_TO_RESET = 3,
  CFG_TIME_TO_SWAP = 4,
  CFG_EVALUATOR_STACK_SIZE = 6,
  CFG_INHERIT_CHAIN_SIZE = 7,
  CFG_MAX_EVAL_COST = 8,
  CFG_MAX_LOCAL_VARIABLES = 9,
  CFG_MAX_CALL_DEPTH = 10,
  CFG_MAX_ARRAY_SIZE = 11,
  CFG_MAX_BUFFER_SIZE = 12,
  CFG_MAX_MAPPING_SIZE = 13,
  CFG_MAX_STRING_LENGTH = 14,
  CFG_MAX_BITFIELD_BITS = 15,
  CFG_MAX_BYTE_TRANSFER = 16,
  CFG_MAX_READ_FILE_SIZE = 17,
  CFG_HASH_TABLE_SIZE = 19,
  CFG_OBJECT_TABLE_SIZE = 20,
  CFG_LIVING_HASH_TABLE_SIZE = 21,
  CFG_GAMETICK_MSEC = 24,
  CFG_HEARTBEAT_INTERVAL_MSEC = 25,
  CFG_SANE_EXPLODE_STRING = 26,
  CFG_REVERSIBLE_EXPLODE_STRING = 27,
  CFG_SANE_SORTING = 28,
  CFG_CALL_OTHER_TYPE_CHECK = 31,
  CFG_CALL_OTHER_WARN = 32,
  CFG_MUDLIB_ERROR_HANDLER = 33,
  CFG_NO_RESETS = 34,
  CFG_LAZY_RESETS = 35,
  CFG_RANDOMIZED_RESETS = 36,
  CFG_NO_ANSI = 37,
  CFG_STRIP_BEFORE_PROCESS_INPUT = 38,
  CFG_THIS_PLAYER_IN_CALL_OUT = 39,
  CFG_TRACE = 40,
  CFG_TRACE_CODE = 41,
  CFG_INTERACTIVE_CATCH_TELL = 42,
  CFG_RECEIVE_SNOOP = 43,
  CFG_SNOOP_SHADOWED = 44,
  CFG_REVERSE_DEFER = 45,
  CFG_HAS_CONSOLE = 46,
  CFG_NONINTERACTIVE_STDERR_WRITE = 47,
  CFG_TRAP_CRASHES = 48,
  CFG_OLD_TYPE_BEHAVIOR = 49,
  CFG_OLD_RANGE_BEHAVIOR = 50,
  CFG_WARN_OLD_RANGE_BEHAVIOR = 51,
  CFG_SUPPRESS_ARGUMENT_WARNINGS = 52,
  CFG_ENABLE_COMMANDS_CALL_INIT = 53,
  CFG_SPRINTF_ADD_JUSTIFIED_IGNORE_ANSI = 54,
  CFG_CALL_OUT_ZERO_NEST_LEVEL = 56,
  CFG_TRACE_LPC_EXECUTION_CONTEXT = 57,
  CFG_TRACE_LPC_INSTRUCTIONS = 58,
  CFG_ENABLE_MXP = 59,
  CFG_ENABLE_GMCP = 60,
  CFG_ENABLE_ZMP = 61,
  CFG_ENABLE_MSSP = 62,
  CFG_ENABLE_MSP = 63,
  CFG_ENABLE_MSDP = 64,
  CFG_DISPLAY_PRELOAD_PROGRESS = 65,
};

// String slots (position = slot).
enum config_str_slot {
  CFG_MUD_NAME = 0,
  CFG_MUDLIB_DIR = 2,
  CFG_LOG_DIR = 4,
  CFG_INCLUDE_DIRS = 5,
  CFG_MASTER_FILE = 7,
  CFG_SIMUL_EFUN_FILE = 8,
  CFG_DEBUG_LOG_FILE = 10,
  CFG_DEFAULT_ERROR_MESSAGE = 11,
  CFG_DEFAULT_FAIL_MESSAGE = 12,
  CFG_GLOBAL_INCLUDE_FILE = 13,
  CFG_MUD_IP = 14,
  CFG_WEBSOCKET_HTTP_DIR = 15,
  CFG_FFI_ALLOWED_LIBRARIES = 16,
  CFG_ALLOWED_OS_ENV = 17,
  CFG_WRITABLE_OS_ENV = 18,
};

constexpr int NUM_CONFIG_INTS = 256;
constexpr int NUM_CONFIG_STRS = 256;
constexpr int CONFIG_INT_BASE = 256;  // schema position of integer slot 0

extern int32_t config_int[NUM_CONFIG_INTS];
extern char *config_str[NUM_CONFIG_STRS];

#define CONFIG_INT(slot) (config_int[(slot)])
#define CONFIG_STR(slot) (config_str[(slot)])

// One integer key of the schema.
struct FlagEntry {
  const char *key;  // as written in the configuration file
  int pos;          // CONFIG_INT_BASE + slot
  int defaultValue;
  int minValue;  // values outside [minValue, maxValue] fall back to the default
  int maxValue;
  const char *category;     // template section
  const char *description;  // template comment
};

// One string key of the schema.
struct StrFlagEntry {
  const char *key;
  int pos;       // the slot
  int required;  // 1 required, -1 recommended, 0 optional
  const char *tag;  // short label, read by nothing
  const char *category;
  const char *description;
};

constexpr int NUM_INT_FLAGS = 57;
constexpr int NUM_STR_FLAGS = 12;
// In table order: the order of reading, of the template and of the listing.
extern const FlagEntry INT_FLAGS[NUM_INT_FLAGS];
extern const StrFlagEntry STR_FLAGS[NUM_STR_FLAGS];

// Kinds of listening port.
enum PORT_TYPE {
  PORT_UNDEFINED = 0,
  PORT_TELNET = 1,
  PORT_BINARY = 2,
  PORT_ASCII = 3,
  PORT_MUD = 4,
  PORT_WEBSOCKET = 5,
};

struct evconnlistener;
struct lws_context;
struct ssl_ctx_st;

// One listening port.  The configuration fills kind, port, fd and the TLS
// paths; the network layer owns the rest.
struct port_def_t {
  int kind;    // PORT_TYPE
  int port;    // 0: no listener in this slot
  intptr_t fd;  // listening socket, -1 when none
  uint64_t in_packets, in_volume, out_packets, out_volume;
  evconnlistener *ev_conn;
  struct lws_context *lws_context;  // websocket ports only
  ssl_ctx_st *ssl;           // TLS server context, null without TLS
  std::string tls_cert;      // both empty, or both set
  std::string tls_key;
};

constexpr int NUM_EXTERNAL_PORTS = 5;
constexpr int NUM_EXTERNAL_CMDS = 100;
extern port_def_t external_port[NUM_EXTERNAL_PORTS];
// Entry N-1 holds "external_cmd_N", or null when that key is absent.
extern char *external_cmd[NUM_EXTERNAL_CMDS];

// Reads the configuration file into config_int, config_str, external_port and
// external_cmd.  Returns with every table filled, or reports the error and
// ends the process with status -1.
void read_config(const char *filename);

// The same from text already in memory; returns false after reporting an
// error that must end start-up (the tables are then partly filled).
bool load_config_text(const std::string &text);

// "==== Runtime Config Table ====": every integer key with its value, and its
// default where the value differs.
void print_rc_table();

// The commented configuration file printed by "--generate-config".
void print_config_template();
