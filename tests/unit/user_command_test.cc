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
// leaves its line empty right after a CR or LF puts a NUL there, so that the
// line end pairs with no line end after it.
TEST(CommandInBuffer, BackspaceStopsAtTheStartOfItsLine) {
  using namespace std::string_literals;
  const struct {
    std::string bytes;
    std::string pending;
  } cases[] = {
      {"abc\n\bxyz\n"s, "abc\n\0xyz\n"s},
      {"abc\r\n\x7f\x7fxyz\r\n"s, "abc\r\n\0xyz\r\n"s},
      {"abc\r\0\b\bxyz\r\0"s, "abc\r\0xyz\r\0"s},  // a CR NUL end
      {"\bab\b\n"s, "a\n"s},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\b\b\n\b\b\xe2\x82\xac\b"s, "\xc3\xa9\n\0"s},
      {"a\n\x80\x80\b\bb"s, "a\n\0b"s},  // stray continuation bytes go, the line end stays
      {"ab\0\bc\n"s, "abc\n"s},         // a NUL inside a line is a character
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

// Input dropped for want of room leaves no command ready: the flag that a
// line pending had set would take the next line's first part, arriving
// before its line end, for a whole command.
TEST(CommandInBuffer, InputDroppedForRoomLeavesNoCommandReady) {
  interactive_t user;
  on_user_input(&user, "look\n", 5);
  user.iflags |= IFLAG_COMMAND_READY;  // as schedule_ready_command leaves it
  const std::string first_part(INPUT_BUFFER_SIZE / 2, 'a');
  make_room_for_input(&user, INPUT_BUFFER_SIZE);
  on_user_input(&user, first_part.data(), static_cast<int>(first_part.size()));
  EXPECT_FALSE(user.iflags & IFLAG_COMMAND_READY);
  EXPECT_FALSE(cmd_in_buf(&user));
}

}  // namespace
