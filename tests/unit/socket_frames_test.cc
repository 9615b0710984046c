#include "packages/sockets/socket_frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "packages/sockets/socket_table.h"

namespace {

// The text a stream's reads make of data arriving in receives of `piece`
// bytes, held bytes put first as the read handler does; "|" between reads.
std::string reads_in_pieces(const std::string &data, size_t piece) {
  lpc_socket_t s{};
  std::string out;
  char area[SOCKET_HELD_MAX + 64];
  for (size_t at = 0; at < data.size(); at += piece) {
    size_t n = std::min(piece, data.size() - at);
    size_t held = take_held_text(s, area);
    std::memcpy(area + held, data.data() + at, n);
    size_t ready = hold_split_char(s, area, held + n);
    EXPECT_LE(s.held_len, SOCKET_HELD_MAX);
    if (ready) out.append(area, ready).append("|");
  }
  if (s.held_len) out.append("held:").append(s.held, s.held_len);
  return out;
}

}  // namespace

TEST(SocketStreamText, CharactersSplitAnywhereArriveWhole) {
  // 1-, 2-, 3- and 4-byte characters, each split at every byte by some
  // piece size.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xF4\x8F\xBF\xBF";
  for (size_t piece = 1; piece <= text.size(); piece++) {
    std::string reads = reads_in_pieces(text, piece);
    std::string joined;
    for (char c : reads)
      if (c != '|') joined.push_back(c);
    EXPECT_EQ(joined, text) << "pieces of " << piece;
  }
}

TEST(SocketStreamText, OnlyAValidStartIsHeld) {
  struct {
    std::string data;
    std::string reads;
  } cases[] = {
      {"ab\xE2\x82", "ab|held:\xE2\x82"},
      {"\xF0\x9F\x98", "held:\xF0\x9F\x98"},
      // No character starts this way: repaired at once, not held.
      {"a\xE0\x80", "a\xE0\x80|"},
      {"a\xED\xA0", "a\xED\xA0|"},
      {"a\xF5", "a\xF5|"},
      {"a\x9F\x98\x80", "a\x9F\x98\x80|"},
      // The text ends at a NUL: nothing after it waits.
      {std::string("a\0\xE2\x82", 4), std::string("a\0\xE2\x82|", 5)},
  };
  for (const auto &c : cases) EXPECT_EQ(reads_in_pieces(c.data, 64), c.reads);
}
