// MUD-port input: frames of a 4-byte big-endian length word and that many
// bytes of value text, collected in a connection's input buffer.  No socket
// is involved, so tests and the fuzz target call these directly.
#pragma once

#include <cstddef>

struct input_buffer_t;

// The largest body a frame may announce: the buffer less the length word
// and the NUL written after the body.
constexpr int MUD_FRAME_MAX_BODY = 1048571;

enum class mud_frame_state {
  need_more,   // the length word or the body is incomplete
  bad_length,  // the announced length is 0 or too large: close the connection
  no_memory,   // the buffer for the announced length cannot be had: close
  complete,    // mud_frame_body gives the body
};

// How many bytes the next read should take: the rest of the length word,
// then the rest of the body; never more than the frame needs.
int mud_frame_wanted(const input_buffer_t &in);

// Appends up to len bytes, never past the end of the current frame, and
// says where the frame stands.  *used is the count taken from data.
mud_frame_state mud_frame_feed(input_buffer_t &in, const char *data, size_t len, size_t *used);

// The body of a complete frame, NUL-terminated in place; the next feed
// starts a new frame.
char *mud_frame_body(input_buffer_t &in, size_t *len);
