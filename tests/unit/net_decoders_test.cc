// The plain-line and MUD-frame decoders over a bare input buffer.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/interactive.h"
#include "net/line_decoder.h"
#include "net/mud_frame_decoder.h"

namespace {

// Feeds the chunks one after another and collects every complete line.
std::vector<std::string> lines_of(input_buffer_t &in, const std::vector<std::string> &chunks) {
  std::vector<std::string> lines;
  for (const std::string &chunk : chunks) {
    EXPECT_EQ(input_append(in, chunk.data(), chunk.size()), chunk.size());
    size_t len;
    while (char *line = line_next(in, &len)) lines.emplace_back(line, len);
  }
  return lines;
}

std::string pending(const input_buffer_t &in) {
  return std::string(in.text + in.text_start, in.text_end - in.text_start);
}

TEST(LineDecoder, CutsLinesAtLineFeeds) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::string rest;
  };
  const Case cases[] = {
      {{"a\r\nb"}, {"a"}, "b"},
      {{"a\r\nb", "c\n"}, {"a", "bc"}, ""},
      {{"x\ry\n", "\n"}, {"x\ry", ""}, ""},
      {{"one\ntwo\nthree"}, {"one", "two"}, "three"},
      {{"\r", "\n"}, {""}, ""},
      {{std::string("n\0l\n", 4)}, {std::string("n\0l", 3)}, ""},
  };
  for (const Case &c : cases) {
    input_buffer_t in;
    EXPECT_EQ(lines_of(in, c.chunks), c.lines);
    EXPECT_EQ(pending(in), c.rest);
    // Nothing pending means both indices are back at the start.
    if (c.rest.empty()) EXPECT_EQ(in.text_end, 0);
  }
}

TEST(LineDecoder, BufferGrowsOnlyAsInputArrives) {
  input_buffer_t in;
  EXPECT_EQ(in.text_cap, 0);
  lines_of(in, {"look\n"});
  EXPECT_LE(in.text_cap, 1024);
  std::string big(200000, 'x');
  lines_of(in, {big});
  EXPECT_GE(in.text_cap, 200000);
  EXPECT_LE(in.text_cap, INPUT_BUFFER_SIZE);
}

TEST(LineDecoder, ReadAmountKeeps64KiBFree) {
  input_buffer_t in;
  bool dropped;
  EXPECT_EQ(line_read_amount(in, &dropped), INPUT_BUFFER_SIZE - 1);
  EXPECT_FALSE(dropped);

  // Taken input is compacted away when room runs short.
  std::string line(INPUT_BUFFER_SIZE - 40000, 'a');
  line += '\n';
  lines_of(in, {line, "tail"});
  EXPECT_EQ(pending(in), "tail");
  EXPECT_EQ(line_read_amount(in, &dropped), INPUT_BUFFER_SIZE - 1 - 4);
  EXPECT_FALSE(dropped);
  EXPECT_EQ(in.text_start, 0);

  // One unfinished line that leaves less than 64 KiB is dropped.
  input_buffer_t full;
  std::string endless(INPUT_BUFFER_SIZE - 1000, 'b');
  lines_of(full, {endless});
  EXPECT_EQ(line_read_amount(full, &dropped), INPUT_BUFFER_SIZE - 1);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(full.text_end, 0);
}

TEST(LineDecoder, CommandReadsNeverFillTheLast64KiB) {
  constexpr int reserve = 65536;
  struct Case {
    int taken, pending;  // bytes already taken as commands, and still pending
    bool commands_pending;
    int amount;
    bool dropped;
    int pending_after;
    bool compacted;
  };
  const Case cases[] = {
      {0, 0, false, INPUT_BUFFER_SIZE - reserve + 1, false, 0, false},
      // Room for one more byte, the line end of the longest line kept.
      {0, INPUT_BUFFER_SIZE - reserve, false, 1, false, INPUT_BUFFER_SIZE - reserve, false},
      // A line longer than that is dropped, whatever the reads' sizes.
      {0, INPUT_BUFFER_SIZE - reserve + 1, false, INPUT_BUFFER_SIZE - reserve + 1, true, 0, false},
      // Taken input is compacted away first.
      {500000, 500000, false, INPUT_BUFFER_SIZE - 500000 - reserve + 1, false, 500000, true},
      // Complete commands are never dropped: reading waits for them.
      {0, INPUT_BUFFER_SIZE - reserve + 1, true, 0, false, INPUT_BUFFER_SIZE - reserve + 1, false},
      {0, 1000, true, INPUT_BUFFER_SIZE - 1000 - reserve + 1, false, 1000, false},
      // While commands wait, the backlog moves only when that frees the
      // reserve's worth: not for what a few commands took.
      {2, INPUT_BUFFER_SIZE - reserve - 1, true, 0, false, INPUT_BUFFER_SIZE - reserve - 1, false},
      {reserve - 1, INPUT_BUFFER_SIZE - 2 * reserve + 2, true, 0, false, INPUT_BUFFER_SIZE - 2 * reserve + 2,
       false},
      {reserve, INPUT_BUFFER_SIZE - 2 * reserve + 1, true, reserve, false, INPUT_BUFFER_SIZE - 2 * reserve + 1,
       true},
  };
  for (const Case &c : cases) {
    input_buffer_t in;
    std::string text(c.taken + c.pending, 'a');
    ASSERT_EQ(input_append(in, text.data(), text.size()), text.size());
    in.text_start = c.taken;
    bool dropped;
    EXPECT_EQ(command_input_waits(in, c.commands_pending), c.amount == 0) << c.pending;
    EXPECT_EQ(command_read_amount(in, c.commands_pending, &dropped), c.amount) << c.pending;
    EXPECT_EQ(dropped, c.dropped) << c.pending;
    EXPECT_EQ(in.text_end - in.text_start, c.pending_after) << c.pending;
    EXPECT_EQ(in.text_start == 0 && c.taken > 0, c.compacted) << c.pending;
  }
}

TEST(LineDecoder, AppendStopsAtTheEndOfTheBuffer) {
  input_buffer_t in;
  std::string flood(INPUT_BUFFER_SIZE + 10, 'z');
  EXPECT_EQ(input_append(in, flood.data(), flood.size()),
            static_cast<size_t>(INPUT_BUFFER_SIZE - 1));
  EXPECT_EQ(input_append(in, "z", 1), 0u);
}

std::string frame(const std::string &body, uint32_t length) {
  uint32_t word = htonl(length);
  return std::string(reinterpret_cast<char *>(&word), 4) + body;
}
std::string frame(const std::string &body) {
  return frame(body, static_cast<uint32_t>(body.size()));
}

// Feeds data in pieces of `step` bytes; the bodies of complete frames and
// the last state.
std::vector<std::string> frames_of(input_buffer_t &in, const std::string &data, size_t step,
                                   mud_frame_state *last) {
  std::vector<std::string> bodies;
  *last = mud_frame_state::need_more;
  for (size_t at = 0; at < data.size();) {
    size_t piece = std::min(step, data.size() - at);
    size_t used;
    *last = mud_frame_feed(in, data.data() + at, piece, &used);
    at += used;
    if (*last == mud_frame_state::complete) {
      size_t len;
      char *body = mud_frame_body(in, &len);
      EXPECT_EQ(body[len], '\0');
      bodies.emplace_back(body, len);
    } else if (*last != mud_frame_state::need_more) {
      break;
    } else {
      EXPECT_EQ(used, piece);
    }
  }
  return bodies;
}

TEST(MudFrameDecoder, FramesArriveInAnyPieces) {
  std::string data = frame("({1,\"x\",})") + frame("2") + frame(std::string(70000, 'q'));
  for (size_t step : {static_cast<size_t>(1), static_cast<size_t>(3), data.size()}) {
    input_buffer_t in;
    mud_frame_state last;
    std::vector<std::string> bodies = frames_of(in, data, step, &last);
    ASSERT_EQ(bodies.size(), 3u) << "step " << step;
    EXPECT_EQ(bodies[0], "({1,\"x\",})");
    EXPECT_EQ(bodies[1], "2");
    EXPECT_EQ(bodies[2], std::string(70000, 'q'));
  }
}

TEST(MudFrameDecoder, WantedIsTheRestOfWordThenBody) {
  input_buffer_t in;
  EXPECT_EQ(mud_frame_wanted(in), 4);
  std::string data = frame("hello");
  size_t used;
  EXPECT_EQ(mud_frame_feed(in, data.data(), 2, &used), mud_frame_state::need_more);
  EXPECT_EQ(mud_frame_wanted(in), 2);
  EXPECT_EQ(mud_frame_feed(in, data.data() + 2, 4, &used), mud_frame_state::need_more);
  EXPECT_EQ(mud_frame_wanted(in), 3);
  // A feed never takes bytes of the next frame.
  std::string rest = data.substr(6) + frame("next");
  EXPECT_EQ(mud_frame_feed(in, rest.data(), rest.size(), &used), mud_frame_state::complete);
  EXPECT_EQ(used, 3u);
}

TEST(MudFrameDecoder, BadLengthsAreRefused) {
  for (uint32_t length : {0u, static_cast<uint32_t>(MUD_FRAME_MAX_BODY) + 1, 0xFFFFFFFFu}) {
    input_buffer_t in;
    mud_frame_state last;
    frames_of(in, frame("abc", length), 1, &last);
    EXPECT_EQ(last, mud_frame_state::bad_length) << length;
    // The refused length allocated nothing for its body.
    EXPECT_LT(in.text_cap, 4096);
  }
  input_buffer_t in;
  mud_frame_state last;
  std::string body(MUD_FRAME_MAX_BODY, 'm');
  EXPECT_EQ(frames_of(in, frame(body), 1 << 16, &last).size(), 1u);
}

}  // namespace
