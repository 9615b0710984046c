// The pure parts of reading LPC sockets, kept apart from the event handlers
// so that unit tests and the fuzz target reach them without a socket: the
// MUD-mode frame assembly over an entry's r_buf/r_off/r_len, turning
// received bytes into the value a read callback gets, and holding a text
// stream's character that two receives split.
#pragma once

#include <cstddef>

struct lpc_socket_t;
struct svalue_t;

// Where the next receive of a MUD-mode stream goes: the rest of the 4-byte
// length word while SF_HEADER is set, else the rest of the body.
struct frame_want_t {
  char *dst;
  int len;
};
frame_want_t mud_frame_want(lpc_socket_t &s);

enum class frame_step {
  more,        // header or body incomplete
  body_ready,  // the length word is in: r_buf is allocated for the body
  bad_length,  // announced length is 0 or above max_len: a failed connection
  no_memory,   // no buffer for the announced length: a failed connection
  complete,    // r_buf holds the r_len body bytes and a NUL after them
};
// Accounts n bytes received at the place mud_frame_want gave.
frame_step mud_frame_got(lpc_socket_t &s, int n, int max_len);
// After a complete frame: releases r_buf and expects a header again.
void mud_frame_reset(lpc_socket_t &s);
// The value of a complete frame's text (rewritten in place): what it
// restores to, or undefined 0 when it does not parse.  Never raises.
void mud_frame_value(char *text, svalue_t *out);

// Received bytes as a read callback's data, on top of the value stack:
// a buffer when binary, else text up to the first NUL with invalid UTF-8
// replaced by U+FFFD.
void push_socket_data(const char *data, size_t len, bool binary);
// The same for a datagram: text that is not valid UTF-8 (up to its first
// NUL) comes as a buffer of all the bytes.
void push_datagram_data(const char *data, size_t len, bool binary);

// A text stream keeps a character that two receives split whole: the start
// of it at the end of one receive is held in the entry and goes before the
// next receive's bytes.
// Puts the held bytes at area (room for SOCKET_HELD_MAX) and drops them
// from s; their count.
size_t take_held_text(lpc_socket_t &s, char *area);
// Of the len bytes of a receive (the held bytes first), how many make text
// now: an incomplete character at their end is held in s instead, unless a
// NUL comes before it (the text ends at the NUL).  0 when all are held.
size_t hold_split_char(lpc_socket_t &s, const char *data, size_t len);
