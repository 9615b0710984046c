// Cutting queued WebSocket output into frames.
#include "net/ws_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

size_t ascii_len(const std::string &s) {
  return ws_ascii_frame_len(reinterpret_cast<const unsigned char *>(s.data()), s.size());
}

size_t telnet_len(const std::string &s, bool full = false) {
  return ws_telnet_frame_len(reinterpret_cast<const unsigned char *>(s.data()), s.size(), full);
}

TEST(WsFraming, AsciiFramesEndOnWholeCharacters) {
  const std::pair<std::string, size_t> cases[] = {
      {"abc", 3},
      {"ab\xC3", 2},
      {"ab\xC3\xA9", 4},
      {"\xE2\x82", 0},
      {"\xE2\x82\xAC", 3},
      {"a\xF0\x9F\x98", 1},
      {"a\xF0\x9F\x98\x80", 5},
      // Stray continuation bytes are nothing to wait for.
      {"\x80\x80\x80\x80", 4},
      {"", 0},
  };
  for (const auto &[text, len] : cases) EXPECT_EQ(ascii_len(text), len) << text;
}

TEST(WsFraming, TelnetFramesNeverCutACommand) {
  const std::pair<std::string, size_t> cases[] = {
      {"abc", 3},
      {"ab\xFF", 2},
      {"ab\xFF\xFB", 2},
      {"ab\xFF\xFB\x01" "c", 6},
      {"a\xFF\xFF" "b", 4},
      {"a\xFF\xF9", 3},
      {"a\xFF\xFA\xC9" "abc", 1},
      {"\xFF\xFA\xC9" "abc", 0},
      {"\xFF\xFA\xC9" "ab\xFF\xF0" "c", 8},
      // IAC IAC inside a subnegotiation does not end it.
      {"\xFF\xFA\x01\xFF\xFF\xFF\xF0", 7},
      {"\xFF\xFA\x01\xFF\xFF", 0},
  };
  for (const auto &[text, len] : cases) EXPECT_EQ(telnet_len(text), len);
}

TEST(WsFraming, SubnegotiationAcrossTheFrameSize) {
  // A GMCP message that straddles the frame size goes whole into the next
  // frame.
  std::string gmcp = "\xFF\xFA\xC9" "0123456789\xFF\xF0";
  std::string queue = std::string(2040, 'x') + gmcp;
  EXPECT_EQ(telnet_len(queue.substr(0, WS_FRAME_MAX), true), 2040u);
  EXPECT_EQ(telnet_len(gmcp), gmcp.size());

  // One longer than a frame is sent in pieces, never ending on a lone IAC.
  std::string long_sb = "\xFF\xFA\xC9" + std::string(3000, 'y');
  EXPECT_EQ(telnet_len(long_sb.substr(0, WS_FRAME_MAX), true), WS_FRAME_MAX);
  std::string lone = long_sb.substr(0, WS_FRAME_MAX - 1) + "\xFF";
  EXPECT_EQ(telnet_len(lone, true), WS_FRAME_MAX - 1);
  // Shorter than a frame it waits for its end.
  EXPECT_EQ(telnet_len(long_sb.substr(0, 100)), 0u);
}

}  // namespace
