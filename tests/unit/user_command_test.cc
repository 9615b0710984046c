// When the input buffer of a telnet connection holds a whole command: a line
// end in line mode, a whole UTF-8 character in character mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/interactive.h"
#include "net/user_command.h"

namespace {

bool ready_after(const std::string &bytes, bool char_mode) {
  interactive_t user;
  if (char_mode) user.iflags |= IFLAG_CHAR_MODE;
  on_user_input(&user, bytes.data(), static_cast<int>(bytes.size()));
  return cmd_in_buf(&user);
}

TEST(CommandInBuffer, WaitsForAWholeLineOrCharacter) {
  struct Case {
    std::string bytes;
    bool char_mode;
    bool ready;
  };
  const Case cases[] = {
      {"look", false, false},
      {"look\r", false, true},
      {"look\n", false, true},
      {"", true, false},
      {"a", true, true},
      {"\xe2", true, false},              // the first of three bytes
      {"\xe2\x82", true, false},
      {"\xe2\x82\xac", true, true},
      {"\xf0\x9f\x98", true, false},      // three of four
      {"\xf0\x9f\x98\x80", true, true},
      {"\xc3", true, false},
      {"\x80", true, true},               // a stray continuation byte goes alone
      {"\xf5", true, true},               // not a lead byte
      {"\xe2" "A", true, true},           // cannot be completed: the lead goes alone
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ready_after(c.bytes, c.char_mode), c.ready)
        << "bytes of length " << c.bytes.size() << (c.char_mode ? " in character mode" : "");
  }
}

TEST(CommandInBuffer, BackspaceTakesAWholeCharacter) {
  const struct {
    std::string bytes;
    std::string pending;
  } cases[] = {
      {"caf\xc3\xa9\b\n", "caf\n"},
      {"a\xf0\x9f\x98\x80\x7f!", "a!"},
      {"\xe2\x82\xac\b\b", ""},
      {"ab\b", "a"},
  };
  for (const auto &c : cases) {
    interactive_t user;
    on_user_input(&user, c.bytes.data(), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(std::string(user.text + user.text_start, user.text_end - user.text_start), c.pending) << c.bytes;
  }
}

// Pending input may still hold earlier lines: a backspace erases only what
// was typed on its own line, however the bytes are cut into reads.  One that
// leaves its line empty right after a CR or LF closes that line end: a NUL
// goes after it before a line end that would pair with it, and only then.
TEST(CommandInBuffer, BackspaceStopsAtTheStartOfItsLine) {
  using namespace std::string_literals;
  const struct {
    std::string bytes;
    std::string pending;
  } cases[] = {
      {"abc\n\bxyz\n"s, "abc\nxyz\n"s},
      {"abc\r\n\x7f\x7fxyz\r\n"s, "abc\r\nxyz\r\n"s},
      {"abc\r\0\b\bxyz\r\0"s, "abc\r\0xyz\r\0"s},  // a CR NUL end
      {"\bab\b\n"s, "a\n"s},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\b\b\n\b\b\xe2\x82\xac\b"s, "\xc3\xa9\n"s},
      {"a\n\x80\x80\b\bb"s, "a\nb"s},  // stray continuation bytes go, the line end stays
      {"ab\0\bc\n"s, "abc\n"s},       // a NUL inside a line is a character
      {"x\ra\b\ny\n"s, "x\r\0\ny\n"s},
      {"x\n\x7f\ry\n"s, "x\n\0\ry\n"s},
      {"x\r\b\r\b\ny\n"s, "x\r\r\0\ny\n"s},
      {"\n\b\n\b\n\b"s, "\n\n\n"s},  // an erase there takes no room of its own
  };
  for (const auto &c : cases) {
    for (size_t cut = 0; cut < c.bytes.size(); cut++) {
      interactive_t user;
      on_user_input(&user, c.bytes.data(), static_cast<int>(cut));
      on_user_input(&user, c.bytes.data() + cut, static_cast<int>(c.bytes.size() - cut));
      EXPECT_EQ(std::string(user.text + user.text_start, user.text_end - user.text_start), c.pending)
          << testing::PrintToString(c.bytes) << " cut at " << cut;
    }
  }
}

// A line dropped for its length goes up to its line end, and that line end
// with it: both halves of a CR LF or LF CR, also when the second half comes
// in the next read.
TEST(CommandInBuffer, ADiscardedLineTakesItsWholeLineEnd) {
  using namespace std::string_literals;
  const struct {
    std::vector<std::string> reads;
    std::string pending;
  } cases[] = {
      {{"aaa\r\nping\n"}, "ping\n"},
      {{"aaa\r", "\nping\n"}, "ping\n"},
      {{"aaa\n\rping\n"}, "ping\n"},
      {{"aaa\n", "\rping\n"}, "ping\n"},
      {{"aaa\r\rping\n"}, "\rping\n"},  // a second CR is a line of its own
      {{"aaa\r", "\rping\n"}, "\rping\n"},
      {{"aaa\r\b\nping\n"}, "\nping\n"},  // erased input between them: two ends
  };
  for (const auto &c : cases) {
    interactive_t user;
    user.iflags |= IFLAG_DISCARD_LINE;
    for (const std::string &read : c.reads) {
      on_user_input(&user, read.data(), static_cast<int>(read.size()));
      cmd_in_buf(&user);  // as after every read
    }
    EXPECT_EQ(std::string(user.text + user.text_start, user.text_end - user.text_start), c.pending)
        << testing::PrintToString(c.reads);
  }
}

// Text longer than the room its read made (invalid bytes grow threefold
// as U+FFFD on their way in): the line that cannot fit is discarded with
// its line end, and the next line is whole.
TEST(CommandInBuffer, TextPastTheRoomMadeDiscardsItsLine) {
  interactive_t user;
  const std::string typed(INPUT_BUFFER_SIZE - 10, 'a'), rest = std::string(20, 'b') + "\nping\n";
  for (const std::string &read : {typed, rest}) {
    on_user_input(&user, read.data(), static_cast<int>(read.size()));
    cmd_in_buf(&user);  // as after every read
  }
  EXPECT_EQ(std::string(user.text + user.text_start, user.text_end - user.text_start), "ping\n");
}

std::string pending(const interactive_t &user) {
  return std::string(user.text + user.text_start, user.text_end - user.text_start);
}

// At the buffer's end (a WebSocket message comes whole, without a read
// that made room for it): complete lines stay, and only the line that
// cannot fit is discarded, with its line end; the next line starts clean.
// The buffer keeps its last byte for the NUL of a line.  A partial line of
// "a" leaves `free` bytes, then the messages come.
TEST(CommandInBuffer, AtTheBufferEdgeOnlyTheLineThatCannotFitIsDiscarded) {
  using namespace std::string_literals;
  const struct {
    int free;
    std::vector<std::string> messages;
    std::string after_the_a;  // what is pending after the a, or "-" when they went too
  } cases[] = {
      {8, {"bc\nping\n", "z\n"}, "bc\nz\n"},
      {9, {"bc\nping\n"}, "bc\nping\n"},
      // The CR fits, the LF is its other half.
      {2, {"\r\n"}, "\r"},
      {2, {"\r", "\n"}, "\r"},
      // The discarded line's CR LF goes with it, also cut between messages.
      {8, {"bcdefgh\r\nz\n"}, "-z\n"},
      {8, {"bcdefgh\r", "\nz\n"}, "-z\n"},
      // A line end after the discarded line is one of its own, never the
      // other half of the line end kept before it.
      {8, {"b\rpingpong\n\nz\n"}, "b\r\0\nz\n"s},
      {8, {"b\rpingpong\n", "\rz\n"}, "b\rz\n"},
  };
  for (const auto &c : cases) {
    interactive_t user;
    const std::string line(INPUT_BUFFER_SIZE - c.free, 'a');
    on_user_input(&user, line.data(), static_cast<int>(line.size()));
    for (const std::string &message : c.messages) {
      on_user_input(&user, message.data(), static_cast<int>(message.size()));
      cmd_in_buf(&user);  // as after every message
    }
    std::string want = c.after_the_a[0] == '-' ? c.after_the_a.substr(1) : line + c.after_the_a;
    std::string got = pending(user);
    EXPECT_EQ(got.size(), want.size()) << c.free << " " << testing::PrintToString(c.messages);
    EXPECT_TRUE(got == want) << c.free << " " << testing::PrintToString(c.messages) << " ends "
                             << testing::PrintToString(got.substr(got.size() > 12 ? got.size() - 12 : 0));
  }
}

// A line discarded for its length, whose line end has not come, takes no
// key with it once the connection reads keys: every key arrives.
TEST(CommandInBuffer, KeysAfterADiscardedLineAllArrive) {
  interactive_t user;
  const std::string overlong(INPUT_BUFFER_SIZE + 10, 'a');
  on_user_input(&user, overlong.data(), static_cast<int>(overlong.size()));
  ASSERT_TRUE(user.iflags & IFLAG_DISCARD_LINE);
  user.iflags |= IFLAG_CHAR_MODE;  // as get_char sets it
  on_user_input(&user, "kx", 2);
  EXPECT_TRUE(cmd_in_buf(&user));
  EXPECT_EQ(pending(user), "kx");
}

// In character mode at the buffer's end every pending key stays, each a
// command: keys taken are compacted away to make room for more, and a key
// that finds the buffer full of keys is refused, not the keys before it.
TEST(CommandInBuffer, AtTheBufferEdgeNoPendingKeyIsLost) {
  interactive_t user;
  user.iflags |= IFLAG_CHAR_MODE;  // as get_char sets it
  const std::string keys(INPUT_BUFFER_SIZE - 3, 'k');
  on_user_input(&user, keys.data(), static_cast<int>(keys.size()));
  user.text_start += 5;  // five keys taken, as the command event takes them
  ASSERT_TRUE(clean_buf(&user));
  // Two fit, five more once the taken keys are compacted away; the last
  // finds the buffer full of keys.
  on_user_input(&user, "abcdefgh", 8);
  EXPECT_EQ(pending(user), keys.substr(5) + "abcdefg");
  EXPECT_FALSE(user.iflags & IFLAG_DISCARD_LINE);
  EXPECT_TRUE(cmd_in_buf(&user));
}

// A backlog of complete lines that fills the buffer, with messages that
// keep coming as each command is taken, with no read that made room for
// them: the backlog is not moved for the few bytes a command frees, which
// would cost its whole length a message; a line that finds no room then is
// discarded.  Once the commands taken free the 64 KiB reserve it is moved,
// and the next line fits.
TEST(CommandInBuffer, ABacklogIsNotMovedForEachCommandTaken) {
  interactive_t user;
  std::string backlog;
  while (backlog.size() + 3 <= static_cast<size_t>(INPUT_BUFFER_SIZE - 1)) backlog += "ab\n";
  on_user_input(&user, backlog.data(), static_cast<int>(backlog.size()));
  const int reserve = 65536;
  for (int taken = 3;; taken += 3) {
    user.text_start += 3;  // a command taken, as the command event takes it
    ASSERT_TRUE(clean_buf(&user));
    on_user_input(&user, "x\n", 2);
    if (taken < reserve) {
      // Where it was, and the line that found no room discarded.
      ASSERT_EQ(user.text_start, taken);
      ASSERT_EQ(user.text_end, static_cast<int>(backlog.size()));
      continue;
    }
    EXPECT_EQ(user.text_start, 0);
    EXPECT_EQ(pending(user), backlog.substr(static_cast<size_t>(taken)) + "x\n");
    break;
  }
}

// What the snooper gets of a read: the text as typed and edited, with the
// NULs the user typed (CR NUL) and without those the server put in to close
// a line end.
TEST(CommandInBuffer, TheEchoOfAReadLeavesOutTheMarks) {
  using namespace std::string_literals;
  const struct {
    std::string before, bytes, echo;
  } cases[] = {
      {"", "x\ra\b\ny\n"s, "x\r\ny\n"s},
      {"", "x\r\b\ny\n"s, "x\r\ny\n"s},
      {"", "x\na\x7f\ry\n"s, "x\n\ry\n"s},
      {"", "abc\r\0\b\bxyz\r\0"s, "abc\r\0xyz\r\0"s},
      {"x\r", "\b\ny\n"s, "\ny\n"s},
      // An erase back past where the read began: the rest of it from there.
      {"x\ra", "\b\ny\n"s, "\ny\n"s},
  };
  for (const auto &c : cases) {
    interactive_t user;
    on_user_input(&user, c.before.data(), static_cast<int>(c.before.size()));
    input_echo_t echo;
    echo.from = user.text_end;
    user.echo = &echo;
    on_user_input(&user, c.bytes.data(), static_cast<int>(c.bytes.size()));
    user.echo = nullptr;
    EXPECT_EQ(echoed_input(&user, echo), c.echo) << testing::PrintToString(c.before + c.bytes);
  }
}

}  // namespace
