// Fuzz target: one input is the output queued on a WebSocket connection.
// The first byte picks the sub-protocol's framing (bit 0: "ascii" or
// "telnet"), the rest is the queue, which is cut into frames the way the
// writer does it.  Every frame must stay within the frame size, must not end
// inside a well-formed character or a telnet command (but for the forced split of a
// subnegotiation longer than a frame), and the queue must drain unless only
// an unfinished unit is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/ws_framing.h"

namespace {

// True when the frame of send bytes ends inside a well-formed UTF-8
// character, one whose continuation bytes follow in the queue (a malformed
// sequence may be cut anywhere: it is broken either way).
bool splits_character(const unsigned char *queue, size_t send, size_t left) {
  for (size_t back = 1; back <= 3 && back <= send; back++) {
    unsigned char c = queue[send - back];
    if ((c & 0xC0) == 0x80) continue;
    size_t need = c >= 0xF0 && c <= 0xF7 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC0 && c <= 0xDF ? 2 : 1;
    if (need <= back) return false;
    size_t start = send - back;
    if (start + need > left) return false;
    for (size_t i = start + 1; i < start + need; i++) {
      if ((queue[i] & 0xC0) != 0x80) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  bool ascii = data[0] & 1;
  const unsigned char *queue = data + 1;
  size_t left = size - 1;
  while (left > 0) {
    size_t copied = left < WS_FRAME_MAX ? left : WS_FRAME_MAX;
    bool full = copied == WS_FRAME_MAX;
    size_t send = ascii ? ws_ascii_frame_len(queue, copied) : ws_telnet_frame_len(queue, copied, full);
    if (send > copied) std::abort();
    if (send == 0) {
      // Waiting for the rest of a unit is only right when more may come.
      if (full) std::abort();
      if (ascii ? copied > 3 : false) std::abort();
      break;
    }
    if (ascii) {
      if (splits_character(queue, send, left)) std::abort();
    } else if (!(full && queue[0] == 255 && queue[1] == 250) &&
               ws_telnet_frame_len(queue, send, false) != send) {
      std::abort();
    }
    queue += send;
    left -= send;
  }
  return 0;
}
