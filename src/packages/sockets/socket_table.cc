/*
 * Hands out descriptors as indexes into a table of entries, taking the lowest closed entry before
 * appending a new one. State alone marks an entry free, so whoever takes one must move it out of
 * STATE_CLOSED before asking for another. Callbacks arrive as taken_callback_t objects that
 * already own their count, and the setters move that count into the entry. Clearing an entry gives
 * back its callbacks and options but keeps its serial, which the next taker raises.
 */
#include "packages/sockets/socket_table.h"

#include <cstring>

#include "base/internal/stralloc.h"
#include "net/interactive.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/svalue.h"

std::deque<lpc_socket_t> lpc_socks;

const char *const socket_modes[NUM_SOCKET_MODES] = {
    "MUD", "STREAM", "DATAGRAM", "STREAM_BINARY", "DATAGRAM_BINARY", "STREAM_TLS", "STREAM_TLS_BINARY",
};

// Indexed by socket_state, so the order must follow the enum: STATE_HANDSHAKE is 5 and finds
// "HANDSHAKE".
const char *const socket_states[7] = {
    "CLOSED", "CLOSING", "UNBOUND", "BOUND", "LISTEN", "HANDSHAKE", "DATA_XFER",
};

// Kept in the order of the SE_ codes: SE_CLOSED is -6 and finds index 5, "Socket is closed". A new
// code needs its text at the matching place, before the closing null.
const char *const error_strings[NUM_SOCKET_ERRORS + 1] = {
    "Problem creating socket",
    "Problem with setsockopt",
    "Problem setting non-blocking mode",
    "No more available efun sockets",
    "Descriptor out of range",
    "Socket is closed",
    "Security violation attempted",
    "Socket is already bound",
    "Address already in use",
    "Problem with bind",
    "Problem with getsockname",
    "Socket mode not supported",
    "Socket not bound to an address",
    "Socket is already connected",
    "Problem with listen",
    "Socket not listening",
    "Operation would block",
    "Interrupted system call",
    "Problem with accept",
    "Socket is listening",
    "Problem with address format",
    "Operation already in progress",
    "Connection refused",
    "Problem with connect",
    "Socket not connected",
    "Object type not supported",
    "Problem with sendto",
    "Problem with send",
    "Wait for callback",
    "Socket already released",
    "Socket not released",
    "Data nested too deeply",
    nullptr,
};

uint64_t inet_socket_in_packets, inet_socket_in_volume;
uint64_t inet_socket_out_packets, inet_socket_out_volume;

namespace {

// Releases nothing: pointers still in the entry are lost, so their owners must have freed them
// first. The serial is carried across the wipe.
void zero_entry(lpc_socket_t &s) {
  uint32_t serial = s.serial;
  std::memset(static_cast<void *>(&s), 0, sizeof s);
  s.serial = serial;
  for (svalue_t &opt : s.options) opt = const0u;
}

void set_callback(lpc_socket_t &s, string_or_func *slot, uint16_t function_flag, taken_callback_t &cb) {
  // The flag tells which member of the slot is live, so it must be read before it is cleared.
  // Dropping the old callback first is harmless even when cb is the same value, because cb holds a
  // count of its own.
  if (s.flags & function_flag) {
    if (slot->f) free_funp(slot->f);
    s.flags &= static_cast<uint16_t>(~function_flag);
  } else if (slot->s) {
    free_string(slot->s);
  }
  if (cb.move_into(slot)) s.flags |= function_flag;
}

}  // namespace

taken_callback_t::taken_callback_t(const svalue_t *value) {
  if (!value) return;
  if (value->type == T_FUNCTION) {
    add_counted_ref(&value->u.fp->hdr);
    held_.f = value->u.fp;
    function_ = true;
  } else if (value->type == T_STRING) {
    held_.s = make_shared_string(value->u.string);
  }
}

taken_callback_t::taken_callback_t(const string_or_func &held, bool function) {
  if (function) {
    add_counted_ref(&held.f->hdr);
    held_.f = held.f;
    function_ = true;
  } else if (held.s) {
    held_.s = ref_string(held.s);
  }
}

taken_callback_t::taken_callback_t(taken_callback_t &&other) noexcept
    : held_(other.held_), function_(other.function_) {
  // With the pointer null and the flag off, the source's destructor gives nothing back and the
  // count has one holder.
  other.held_.s = nullptr;
  other.function_ = false;
}

taken_callback_t::~taken_callback_t() {
  if (function_) {
    free_funp(held_.f);
  } else if (held_.s) {
    free_string(held_.s);
  }
}

bool taken_callback_t::move_into(string_or_func *slot) {
  bool function = function_;
  *slot = held_;
  held_.s = nullptr;
  function_ = false;
  return function;
}

int find_new_socket() {
  for (size_t i = 0; i < lpc_socks.size(); i++) {
    if (lpc_socks[i].state == STATE_CLOSED) {
      // A closed entry with serial 4 comes back with 5, so code that remembered 4 sees that the
      // entry changed hands.
      lpc_socks[i].serial++;
      return static_cast<int>(i);
    }
  }
  lpc_socks.emplace_back();
  zero_entry(lpc_socks.back());
  lpc_socks.back().serial = 1;
  return static_cast<int>(lpc_socks.size() - 1);
}

void clear_socket(int fd) {
  lpc_socket_t &s = socket_entry(fd);
  // An empty callback installs none and frees the old one. This has to precede zero_entry, which
  // would wipe both the pointers and the flags that say how to free them.
  set_read_callback(fd, {});
  set_write_callback(fd, {});
  set_close_callback(fd, {});
  for (svalue_t &opt : s.options) free_svalue(&opt, "clear_socket");
  zero_entry(s);
  s.fd = -1;
}

object_t *get_socket_owner(int fd) {
  if (!valid_descriptor(fd)) return nullptr;
  const lpc_socket_t &s = socket_entry(fd);
  return s.state > STATE_CLOSING ? s.owner_ob : nullptr;
}

void set_read_callback(int fd, taken_callback_t cb) {
  lpc_socket_t &s = socket_entry(fd);
  set_callback(s, &s.read_callback, SF_READ_FUNCTION, cb);
}
void set_write_callback(int fd, taken_callback_t cb) {
  lpc_socket_t &s = socket_entry(fd);
  set_callback(s, &s.write_callback, SF_WRITE_FUNCTION, cb);
}
void set_close_callback(int fd, taken_callback_t cb) {
  lpc_socket_t &s = socket_entry(fd);
  set_callback(s, &s.close_callback, SF_CLOSE_FUNCTION, cb);
}

// Adds to the overall totals and to the socket totals alike. n must not be negative, as the cast
// would turn it into a huge volume.
void count_socket_in(const lpc_socket_t &s, int n) {
  if (s.flags & SF_EXTERNAL) return;
  inet_in_packets++;
  inet_in_volume += static_cast<uint64_t>(n);
  inet_socket_in_packets++;
  inet_socket_in_volume += static_cast<uint64_t>(n);
}

void count_socket_out(const lpc_socket_t &s, int n) {
  if (s.flags & SF_EXTERNAL) return;
  inet_packets++;
  inet_volume += static_cast<uint64_t>(n);
  inet_socket_out_packets++;
  inet_socket_out_volume += static_cast<uint64_t>(n);
}
