// Fuzz target: one input is the byte stream a peer sends to a plain-line or
// a MUD port.  The first byte picks the decoder (bit 0) and the size of the
// pieces the stream arrives in (the other bits); the rest is the stream.
// The decoders must keep their buffer within its bounds, hand out only what
// their format allows, and never crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/interactive.h"
#include "net/line_decoder.h"
#include "net/mud_frame_decoder.h"

namespace {

void check_bounds(const input_buffer_t &in) {
  if (in.text_start < 0 || in.text_start > in.text_end || in.text_end > in.text_cap ||
      in.text_cap > INPUT_BUFFER_SIZE) {
    std::abort();
  }
}

void lines(const char *data, size_t size, size_t step) {
  input_buffer_t in;
  size_t at = 0;
  while (at < size) {
    bool dropped;
    size_t room = static_cast<size_t>(line_read_amount(in, &dropped));
    size_t piece = std::min({step, size - at, room});
    if (input_append(in, data + at, piece) != piece) std::abort();
    at += piece;
    check_bounds(in);
    size_t len;
    while (char *line = line_next(in, &len)) {
      if (line[len] != '\0' || std::memchr(line, '\n', len)) std::abort();
      check_bounds(in);
    }
  }
}

void frames(const char *data, size_t size, size_t step) {
  input_buffer_t in;
  size_t at = 0;
  while (at < size) {
    size_t piece = std::min(step, size - at);
    size_t used;
    mud_frame_state state = mud_frame_feed(in, data + at, piece, &used);
    if (used > piece) std::abort();
    at += used;
    check_bounds(in);
    if (state == mud_frame_state::complete) {
      size_t len;
      char *body = mud_frame_body(in, &len);
      if (len == 0 || len > static_cast<size_t>(MUD_FRAME_MAX_BODY) || body[len] != '\0') {
        std::abort();
      }
    } else if (state != mud_frame_state::need_more) {
      return;  // the connection would be closed here
    } else if (used != piece) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  size_t step = static_cast<size_t>(data[0] >> 1) + 1;
  const char *stream = reinterpret_cast<const char *>(data + 1);
  if (data[0] & 1) {
    frames(stream, size - 1, step);
  } else {
    lines(stream, size - 1, step);
  }
  return 0;
}
