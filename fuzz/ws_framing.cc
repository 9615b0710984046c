// Fuzz target: one input is the output queued on a WebSocket connection.
// The first byte picks the sub-protocol's framing (bit 0: "ascii" or
// "telnet"), the rest is the queue, which is cut into frames the way the
// writer does it.  Every frame must stay within the frame size, must not end
// inside a character or a telnet command (but for the forced split of a
// subnegotiation longer than a frame), and the queue must drain unless only
// an unfinished unit is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/ws_framing.h"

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
      // The frame itself must end on a whole character.
      if (ws_ascii_frame_len(queue, send) != send) std::abort();
    } else if (!(full && queue[0] == 255 && queue[1] == 250) &&
               ws_telnet_frame_len(queue, send, false) != send) {
      std::abort();
    }
    queue += send;
    left -= send;
  }
  return 0;
}
