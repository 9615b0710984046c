// Cutting a WebSocket connection's queued output into frames.  A frame of
// the "ascii" sub-protocol never ends inside a UTF-8 character, and one of
// "telnet"/"binary" never inside a telnet command, so that a client decoding
// frame by frame always sees whole units.  Pure functions over bytes: the
// writer, the unit tests and the fuzz target call them alike.
#pragma once

#include <cstddef>

// Largest frame payload the writer sends.
constexpr size_t WS_FRAME_MAX = 2048;

// How many of the n bytes at data may form the next "ascii" frame: n cut
// back before a UTF-8 sequence that is not complete yet (0 when the bytes
// are only the start of one character).
size_t ws_ascii_frame_len(const unsigned char *data, size_t n);

// How many of the n bytes at data may form the next "telnet"/"binary"
// frame: the bytes before the first telnet command that is not complete
// yet.  full says the bytes filled a whole frame (WS_FRAME_MAX), so no more
// can be looked at: a subnegotiation that starts at byte 0 and does not end
// inside them is then sent in pieces (all but a final lone IAC) instead of
// waiting for ever.
size_t ws_telnet_frame_len(const unsigned char *data, size_t n, bool full);
