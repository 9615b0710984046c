/*
 * Assembles MUD-mode frames and turns received bytes into LPC values. A reader asks mud_frame_want
 * for a place, receives there and reports the count to mud_frame_got; once the body is complete,
 * mud_frame_value restores it and mud_frame_reset readies the entry for the next header. Text
 * streams instead pass through take_held_text, then hold_split_char, then push_socket_data,
 * sharing the entry's held bytes.
 */
#include "packages/sockets/socket_frames.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/internal/strutils.h"
#include "packages/core/string_value.h"
#include "packages/sockets/socket_table.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/saved_value.h"
#include "vm/internal/simulate.h"

namespace {

constexpr int LENGTH_WORD = 4;

void push_buffer_copy(const char *data, size_t len) {
  buffer_t *b = copy_to_buffer(data, len);
  sp++;
  sp->type = T_BUFFER;
  sp->subtype = 0;
  sp->u.buf = b;
}

}  // namespace

frame_want_t mud_frame_want(lpc_socket_t &s) {
  if (s.flags & SF_HEADER) {
    // The length word is received straight into r_len, so r_len is no usable number until all four
    // bytes are in. With r_off at 3, one byte is still wanted.
    return {reinterpret_cast<char *>(&s.r_len) + s.r_off, LENGTH_WORD - s.r_off};
  }
  return {s.r_buf + s.r_off, s.r_len - s.r_off};
}

frame_step mud_frame_got(lpc_socket_t &s, int n, int max_len) {
  s.r_off += n;
  if (s.flags & SF_HEADER) {
    if (s.r_off < LENGTH_WORD) return frame_step::more;
    s.flags &= static_cast<uint16_t>(~SF_HEADER);
    s.r_off = 0;
    uint32_t len = ntohl(static_cast<uint32_t>(s.r_len));
    // Compared unsigned, so a word such as 0x80000000 is too long rather than negative.
    if (len < 1 || len > static_cast<uint32_t>(max_len)) {
      s.r_len = 0;
      return frame_step::bad_length;
    }
    s.r_len = static_cast<int>(len);
    // The body and the NUL written after it.  A length the allocator cannot
    // give fails this connection only.
    s.r_buf = static_cast<char *>(std::malloc(len + 1));
    return s.r_buf ? frame_step::body_ready : frame_step::no_memory;
  }
  if (s.r_off < s.r_len) return frame_step::more;
  s.r_buf[s.r_len] = '\0';
  return frame_step::complete;
}

void mud_frame_reset(lpc_socket_t &s) {
  std::free(s.r_buf);
  s.r_buf = nullptr;
  s.flags |= SF_HEADER;
  s.r_off = 0;
  s.r_len = 0;
}

void mud_frame_value(char *text, svalue_t *out) {
  *out = const0u;
  svalue_t v = const0u;
  int err = 1;
  // A frame announcing more elements than the size limits allow raises;
  // it reads as a frame that does not parse.
  bool ran = run_caught([&] { err = restore_svalue(text, &v); });
  if (ran && err == 0) {
    *out = v;
  } else if (!ran) {
    // The caught error sits in catch_value; it is freed and replaced so that it does not outlive
    // this call.
    free_svalue(&catch_value, "mud_frame_value");
    catch_value = const1;
  }
}

void push_socket_data(const char *data, size_t len, bool binary) {
  if (binary) {
    push_buffer_copy(data, len);
  } else {
    push_malloced_string(lpc_text(data, len));
  }
}

size_t take_held_text(lpc_socket_t &s, char *area) {
  size_t n = s.held_len;
  std::memcpy(area, s.held, n);
  s.held_len = 0;
  return n;
}

size_t hold_split_char(lpc_socket_t &s, const char *data, size_t len) {
  if (std::memchr(data, '\0', len)) return len;
  // Only the valid beginning of a character is held; an invalid one is
  // repaired now.
  size_t tail = std::min<size_t>(len, SOCKET_HELD_MAX);
  // Only the last few bytes can hold an unfinished character. Data ending in "a", E2, 82 holds
  // back the two bytes and returns len - 2.
  auto keep = static_cast<size_t>(
      u8_truncate(reinterpret_cast<const unsigned char *>(data + len - tail), static_cast<int>(tail)));
  size_t held = tail - keep;
  std::memcpy(s.held, data + len - held, held);
  s.held_len = static_cast<uint8_t>(held);
  return len - held;
}

void push_datagram_data(const char *data, size_t len, bool binary) {
  const void *nul = std::memchr(data, '\0', len);
  size_t text_len = nul ? static_cast<size_t>(static_cast<const char *>(nul) - data) : len;
  // Only the text before the NUL is validated, but a buffer carries all len bytes.
  if (binary || !u8_validate(data, text_len)) {
    push_buffer_copy(data, len);
  } else {
    push_malloced_string(lpc_text(data, text_len));
  }
}
