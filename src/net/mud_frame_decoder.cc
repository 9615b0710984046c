#include "net/mud_frame_decoder.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "net/interactive.h"

namespace {

constexpr int LENGTH_WORD = 4;

// The announced body length; valid once the length word is complete.
int frame_length(const input_buffer_t &in) {
  uint32_t word;
  std::memcpy(&word, in.text, LENGTH_WORD);
  return static_cast<int>(word);
}

}  // namespace

int mud_frame_wanted(const input_buffer_t &in) {
  if (in.text_end < LENGTH_WORD) return LENGTH_WORD - in.text_end;
  return LENGTH_WORD + frame_length(in) - in.text_end;
}

mud_frame_state mud_frame_feed(input_buffer_t &in, const char *data, size_t len, size_t *used) {
  *used = 0;
  // A frame taken before is done with.
  if (in.text_start > 0) in.clear();
  while (*used < len) {
    bool had_word = in.text_end >= LENGTH_WORD;
    size_t take = static_cast<size_t>(mud_frame_wanted(in));
    if (take > len - *used) take = len - *used;
    // The body's room (and its NUL) is reserved when the length is known.
    if (!in.reserve(had_word ? 0 : LENGTH_WORD)) return mud_frame_state::no_memory;
    std::memcpy(in.text + in.text_end, data + *used, take);
    in.text_end += static_cast<int>(take);
    *used += take;
    if (!had_word) {
      if (in.text_end < LENGTH_WORD) return mud_frame_state::need_more;
      // The word arrives big-endian; it is kept in host order from here on.
      uint32_t word;
      std::memcpy(&word, in.text, LENGTH_WORD);
      word = ntohl(word);
      if (word == 0 || word > static_cast<uint32_t>(MUD_FRAME_MAX_BODY)) {
        in.clear();
        return mud_frame_state::bad_length;
      }
      std::memcpy(in.text, &word, LENGTH_WORD);
      if (!in.reserve(static_cast<int>(word) + 1)) {
        in.clear();
        return mud_frame_state::no_memory;
      }
      continue;
    }
    if (mud_frame_wanted(in) == 0) return mud_frame_state::complete;
  }
  return mud_frame_state::need_more;
}

char *mud_frame_body(input_buffer_t &in, size_t *len) {
  *len = static_cast<size_t>(in.text_end - LENGTH_WORD);
  in.text[in.text_end] = '\0';
  // Marks the frame as taken: the next feed starts afresh.
  in.text_start = in.text_end;
  return in.text + LENGTH_WORD;
}
