#include "net/ws_framing.h"

namespace {

constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, DONT = 254;

// Bytes of the UTF-8 sequence that lead byte c starts (1 for anything that
// is not a lead byte, so that malformed text still moves on).
size_t utf8_sequence_len(unsigned char c) {
  if (c >= 0xC0 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF7) return 4;
  return 1;
}

}  // namespace

size_t ws_ascii_frame_len(const unsigned char *data, size_t n) {
  // The last character starts at most three bytes before the end.
  size_t i = n;
  while (i > 0 && n - i < 3 && (data[i - 1] & 0xC0) == 0x80) i--;
  if (i == 0) return n;  // continuation bytes only: nothing to wait for
  size_t lead = i - 1;
  if (utf8_sequence_len(data[lead]) > n - lead) return lead;
  return n;
}

size_t ws_telnet_frame_len(const unsigned char *data, size_t n, bool full) {
  size_t i = 0;
  while (i < n) {
    if (data[i] != IAC) {
      i++;
      continue;
    }
    if (i + 1 >= n) return i;  // IAC at the end: its command follows later
    unsigned char op = data[i + 1];
    if (op == SB) {
      // The subnegotiation ends at the first IAC SE; IAC IAC inside it is
      // an escaped data byte.
      size_t j = i + 2;
      bool ended = false;
      bool lone_iac = false;
      while (j < n) {
        if (data[j] != IAC) {
          j++;
          continue;
        }
        if (j + 1 >= n) {
          lone_iac = true;
          break;
        }
        if (data[j + 1] == SE) {
          ended = true;
          j += 2;
          break;
        }
        j += 2;
      }
      if (!ended) {
        if (i == 0 && full) return lone_iac ? n - 1 : n;
        return i;
      }
      i = j;
    } else if (op >= WILL && op <= DONT) {
      if (i + 3 > n) return i;
      i += 3;
    } else {
      i += 2;
    }
  }
  return n;
}
