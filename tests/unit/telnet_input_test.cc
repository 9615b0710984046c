// Text through a connection's telnet parser into its input buffer: a
// character split between reads, the connection's character set, invalid
// UTF-8, and the replies the parser writes.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <string>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/strutils.h"
#include "net/interactive.h"
#include "net/telnet.h"
#include "net/user_command.h"

namespace {

class CaptureTransport : public Transport {
 public:
  void write(const char *data, size_t len) override { sent.append(data, len); }
  int flush() override { return 1; }
  void schedule_command() override { scheduled++; }
  void close() override {}
  std::string sent;
  int scheduled = 0;
};

// A telnet record over a capturing transport, its greeting discarded.
struct TelnetRecord {
  interactive_t user;
  CaptureTransport *transport = new CaptureTransport;

  explicit TelnetRecord(const char *charset = nullptr) {
    user.transport = transport;
    user.connection_type = PORT_TELNET;
    if (charset) {
      const char *error = nullptr;
      user.trans = u8_open_strict_converter(charset, &error);
      EXPECT_NE(user.trans, nullptr) << error;
    }
    init_telnet(&user);
    transport->sent.clear();
  }
  ~TelnetRecord() {
    free_telnet(&user);
    if (user.trans) ucnv_close(user.trans);
    user.transport = nullptr;
    delete transport;
  }
  std::string feed(const std::vector<std::string> &pieces) {
    for (const std::string &p : pieces) comm_telnet_received(&user, p.data(), static_cast<int>(p.size()));
    return std::string(user.text + user.text_start, user.text_end - user.text_start);
  }
};

TEST(TelnetInput, DecodesTextAcrossReads) {
  struct Case {
    const char *charset;
    std::vector<std::string> pieces;
    std::string pending;
    int carried;  // bytes waiting for the rest of their character
  };
  const Case cases[] = {
      {nullptr, {"caf\xC3", "\xA9\n"}, "caf\xC3\xA9\n", 0},
      {nullptr, {"\xE2", "\x82\xAC"}, "\xE2\x82\xAC", 0},
      {nullptr, {"\xE2\x82"}, "", 2},
      {nullptr, {"a\xF0\x9F\x98"}, "a", 3},
      // Invalid sequences become U+FFFD; IAC IAC is one 0xFF data byte.
      {nullptr, {"x\xC0\xAFy\xFF\xFFz\n"}, "x\xEF\xBF\xBD\xEF\xBF\xBDy\xEF\xBF\xBDz\n", 0},
      // A surrogate's bytes are three errors.
      {nullptr, {"\xED\xA0\x80!"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!", 0},
      // Latin-1 bytes arrive as UTF-8.
      {"ISO-8859-1", {"caf\xE9\n"}, "caf\xC3\xA9\n", 0},
      // Bytes the set cannot hold are taken as received.
      {"US-ASCII", {"caf\xC3\xA9\n"}, "caf\xC3\xA9\n", 0},
      {"US-ASCII", {"caf\xC3", "\xA9\n"}, "caf\xC3\xA9\n", 0},
      // A character of a multi-byte set split between reads waits whole.
      {"Big5", {"a\xA4", "\x40\n"}, "a\xE4\xB8\x80\n", 0},
      {"Big5", {"a\xA4"}, "a", 1},
      {"GB18030", {"\x81", "\x30\x81\x30!"}, "\xC2\x80!", 0},
      {"GB18030", {"\x81\x30\x81", "\x30!"}, "\xC2\x80!", 0},
  };
  for (const Case &c : cases) {
    TelnetRecord r(c.charset);
    EXPECT_EQ(r.feed(c.pieces), c.pending) << c.pieces[0];
    EXPECT_EQ(r.user.u8_carry_len, c.carried) << c.pieces[0];
  }
}

TEST(TelnetInput, SchedulesTheCommandOnceALineIsComplete) {
  TelnetRecord r;
  r.feed({"lo"});
  EXPECT_EQ(r.transport->scheduled, 0);
  r.feed({"ok\r\n"});
  EXPECT_EQ(r.transport->scheduled, 1);
  EXPECT_TRUE(r.user.iflags & IFLAG_COMMAND_READY);
}

// The read that completes a line may leave the buffer no longer than it was
// (its backspaces take as much as its line end adds): the line runs all the
// same.
TEST(TelnetInput, SchedulesALineCompletedByAReadThatDidNotGrowTheBuffer) {
  const std::vector<std::string> cases[] = {
      {"ab", "\b\n"},
      {"abc", "\b\b\r\n"},
      {"ab", "\x7f\x7f\r"},
  };
  for (const auto &pieces : cases) {
    TelnetRecord r;
    r.feed({pieces[0]});
    EXPECT_EQ(r.transport->scheduled, 0) << pieces[1];
    r.feed({pieces[1]});
    EXPECT_EQ(r.transport->scheduled, 1) << pieces[1];
    EXPECT_TRUE(r.user.iflags & IFLAG_COMMAND_READY) << pieces[1];
  }
}

// A backspace in any character set takes the last character of its own
// line and never the line end before it, cut anywhere between reads (one at
// the start of a line closes the line end before it: a NUL goes there before
// a line end that would pair with it).
TEST(TelnetInput, BackspaceStopsAtTheStartOfItsLine) {
  using namespace std::string_literals;
  struct Case {
    const char *charset;
    std::string bytes;
    std::string pending;
  };
  const Case cases[] = {
      {nullptr, "abc\r\0\b\bxyz\r\n\x7f"s, "abc\r\0xyz\r\n"s},
      {nullptr, "a\r\xc3\b\b\nb\n"s, "a\r\0\nb\n"s},  // a lone C3 is one U+FFFD
      {"UTF-16LE", "a\0\n\0\b\0b\0\n\0"s, "a\nb\n"s},
      {"UTF-16BE", "\0\xe9\0\r\0\0\0\b\0\b\0b"s, "\xc3\xa9\r\0b"s},
      {"UTF-32BE", "\0\0\0a\0\0\0\r\0\0\0\n\0\0\0\b\0\0\0\x7f\0\0\0\r"s, "a\r\n\0\r"s},
      {"GB18030", "\xd2\xbb\n\b\xd2\xbb\b\bx\n"s, "\xe4\xb8\x80\nx\n"s},
      {"Big5", "\xa4\x40\n\b\b\r"s, "\xe4\xb8\x80\n\0\r"s},
      {"Shift_JIS", "\x82\xa0\r\n\b\x82\xa0\b\n"s, "\xe3\x81\x82\r\n\n"s},
      {"EUC-JP", "\xa4\xa2\n\bx\n"s, "\xe3\x81\x82\nx\n"s},
      {"EUC-KR", "\xb0\xa1\n\b\xb0\xa1\x7f"s, "\xea\xb0\x80\n"s},
  };
  for (const Case &c : cases) {
    for (size_t cut = 0; cut < c.bytes.size(); cut++) {
      TelnetRecord r(c.charset);
      EXPECT_EQ(r.feed({c.bytes.substr(0, cut), c.bytes.substr(cut)}), c.pending)
          << (c.charset ? c.charset : "UTF-8") << " " << testing::PrintToString(c.bytes) << " cut at " << cut;
    }
  }
}

TEST(TelnetInput, TextOutputTranslatesLineEndsUnlessBinary) {
  TelnetRecord r;
  telnet_send_text(&r.user, "a\nb\r\xFF", 5);
  EXPECT_EQ(r.transport->sent, std::string("a\r\nb\r\0\xFF\xFF", 8));
  r.transport->sent.clear();
  r.feed({std::string("\xFF\xFD\x00", 3)});  // DO BINARY
  EXPECT_EQ(r.transport->sent, std::string("\xFF\xFB\x00", 3));  // WILL BINARY
  r.transport->sent.clear();
  telnet_send_text(&r.user, "a\nb", 3);
  EXPECT_EQ(r.transport->sent, "a\nb");
}

// A read through the telnet parser at the buffer's end: the line that fits
// whole stays (the buffer keeps one byte for a line's NUL, not one more),
// and a read that carries no text (IAC AYT) changes nothing, so the line
// after a complete line that fills the buffer is kept too.
TEST(TelnetInput, AtTheBufferEdgeCompleteLinesStay) {
  const std::string a(INPUT_BUFFER_SIZE - 8, 'a');
  {
    TelnetRecord r;
    std::string got = r.feed({a, "bc\nping\n", "z\n"});
    EXPECT_TRUE(got == a + "bc\nz\n") << got.size();
  }
  {
    TelnetRecord r;
    const std::string full = std::string(INPUT_BUFFER_SIZE - 2, 'a') + "\n";  // fills the buffer
    std::string got = r.feed({full, "\xff\xf6"});
    EXPECT_TRUE(got == full) << got.size();
    EXPECT_EQ(r.transport->sent, "\n[-Yes-] \n");
    // As when the command has taken it: the next line is whole.
    r.user.text_start = r.user.text_end;
    clean_buf(&r.user);
    EXPECT_EQ(r.feed({"next\n"}), "next\n");
  }
}

}  // namespace
