// When the input buffer of a telnet connection holds a whole command: a line
// end in line mode, a whole UTF-8 character in character mode.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
