// Fuzz target: the bytes a peer sends to an LPC socket.  The first byte
// picks the reader (bit 0: MUD-mode frames, else one datagram; bit 1: a
// binary socket) and, for frames, the size of the pieces the stream arrives
// in (the other bits).  Frames must stay within the entry's buffer and the
// announced length, every complete frame must give a value or undefined 0,
// and a datagram must come out as a buffer of all its bytes or as valid
// UTF-8 text without a NUL.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/internal/strutils.h"
#include "packages/sockets/socket_frames.h"
#include "packages/sockets/socket_table.h"
#include "support/fuzz_support.h"
#include "vm/internal/base/buffer.h"

namespace {

constexpr int MAX_FRAME = 4096;

void frames(const char *data, size_t size, size_t step) {
  lpc_socket_t s{};
  s.flags = SF_HEADER;
  size_t at = 0;
  while (at < size) {
    frame_want_t want = mud_frame_want(s);
    if (want.len <= 0) std::abort();
    int n = static_cast<int>(std::min({step, size - at, static_cast<size_t>(want.len)}));
    std::memcpy(want.dst, data + at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    frame_step got = mud_frame_got(s, n, MAX_FRAME);
    if (got == frame_step::bad_length || got == frame_step::no_memory) break;
    if (s.r_buf && (s.r_len < 1 || s.r_len > MAX_FRAME || s.r_off > s.r_len)) std::abort();
    if (got == frame_step::complete) {
      if (s.r_buf[s.r_len] != '\0') std::abort();
      svalue_t v;
      mud_frame_value(s.r_buf, &v);
      free_svalue(&v, "fuzz");
      mud_frame_reset(s);
    }
  }
  std::free(s.r_buf);
}

void datagram(const char *data, size_t size, bool binary) {
  fuzz_protected([&] {
    push_datagram_data(data, size, binary);
    if (sp->type == T_BUFFER) {
      if (sp->u.buf->size != size || (size && std::memcmp(sp->u.buf->item, data, size) != 0)) std::abort();
    } else if (sp->type == T_STRING) {
      if (binary || !u8_validate(sp->u.string) || std::strlen(sp->u.string) > size) std::abort();
    } else {
      std::abort();
    }
    pop_stack();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    fuzz_runtime_init();
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  const char *rest = reinterpret_cast<const char *>(data + 1);
  if (data[0] & 1) {
    frames(rest, size - 1, static_cast<size_t>(data[0] >> 2) + 1);
  } else {
    datagram(rest, size - 1, data[0] & 2);
  }
  return 0;
}
