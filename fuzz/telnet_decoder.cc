// Fuzz target: one input is the byte stream a telnet client sends.  The
// first byte picks the size of the pieces the stream arrives in (bits 0-5),
// a Latin-1 connection (bit 6) and character mode (bit 7); the rest goes
// through the connection's telnet parser, which negotiates, answers, starts
// compression and appends text to the input buffer, from which the complete
// commands are taken as the command event takes them.  Nothing may crash,
// the buffer keeps its bounds, what is taken holds no line end, a character
// split between pieces is carried (never more than 3 bytes), replies stay
// proportionate to the input, and U+FFFD scrubbing yields valid UTF-8 that
// leaves valid text unchanged.
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/internal/strutils.h"
#include "net/interactive.h"
#include "net/telnet.h"
#include "net/user_command.h"
#include "support/fuzz_support.h"

namespace {

// Keeps the count of what the server sends instead of a socket.
class CountingTransport : public Transport {
 public:
  void write(const char *, size_t len) override { sent += len; }
  int flush() override { return 1; }
  void schedule_command() override { scheduled++; }
  void close() override {}
  size_t sent = 0;
  int scheduled = 0;
};

void check_bounds(const interactive_t &u) {
  if (u.text_start < 0 || u.text_start > u.text_end || u.text_end > u.text_cap ||
      u.text_cap > INPUT_BUFFER_SIZE || u.u8_carry_len < 0 || u.u8_carry_len > 3) {
    std::abort();
  }
}

// Takes every complete command, cutting at the first line end as the
// command event does (one character in character mode).
void take_commands(interactive_t &u) {
  while (cmd_in_buf(&u)) {
    char *start = u.text + u.text_start;
    char *end = u.text + u.text_end;
    if (u.iflags & IFLAG_CHAR_MODE) {
      u.text_start++;
      continue;
    }
    char *at = std::find_if(start, end, [](char c) { return c == '\n' || c == '\r'; });
    if (at == end) std::abort();  // cmd_in_buf said a line was complete
    *at = '\0';
    if (std::memchr(start, '\n', static_cast<size_t>(at - start))) std::abort();
    u.text_start = static_cast<int>(at - u.text) + 1;
    check_bounds(u);
  }
}

void check_scrub(const char *data, size_t size) {
  std::string clean = u8_scrub(data, size);
  if (!u8_validate(clean.data(), clean.size())) std::abort();
  if (u8_validate(data, size) && clean != std::string(data, size)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (fuzz_runtime_init(), true);
  (void)ready;
  if (size == 0) return 0;
  size_t step = static_cast<size_t>(data[0] & 0x3F) + 1;
  const char *stream = reinterpret_cast<const char *>(data + 1);
  size_t len = size - 1;
  check_scrub(stream, len);

  interactive_t user;
  auto *transport = new CountingTransport;
  user.transport = transport;
  user.connection_type = PORT_TELNET;
  if (data[0] & 0x40) {
    UErrorCode status = U_ZERO_ERROR;
    user.trans = ucnv_open("ISO-8859-1", &status);
  }
  if (data[0] & 0x80) user.iflags |= IFLAG_CHAR_MODE;
  init_telnet(&user);
  if (!user.telnet) std::abort();
  size_t greeting = transport->sent;
  for (size_t at = 0; at < len; at += step) {
    comm_telnet_received(&user, stream + at, static_cast<int>(std::min(step, len - at)));
    check_bounds(user);
    take_commands(user);
  }
  // The largest reply per input byte is the MSSP table of a three-byte
  // request; a reply that grows faster than its input is a fault.
  if (transport->sent > greeting + 64 * len + 64) std::abort();
  free_telnet(&user);
  if (user.trans) ucnv_close(user.trans);
  user.transport = nullptr;
  delete transport;
  return 0;
}
