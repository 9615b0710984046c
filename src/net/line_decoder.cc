#include "net/line_decoder.h"

#include <algorithm>
#include <cstring>

#include "net/interactive.h"

namespace {

// A read leaves at least this much of the buffer free, so that a line of
// ordinary length is never cut by the buffer's end.
constexpr int MIN_FREE = 65536;

}  // namespace

input_buffer_t::~input_buffer_t() { delete[] text; }

bool input_buffer_t::reserve(int n) {
  long want = static_cast<long>(text_end) + n;
  if (want > INPUT_BUFFER_SIZE) want = INPUT_BUFFER_SIZE;
  if (want <= text_cap) return true;
  long cap = text_cap ? text_cap : 256;
  while (cap < want) cap *= 2;
  if (cap > INPUT_BUFFER_SIZE) cap = INPUT_BUFFER_SIZE;
  char *grown = new (std::nothrow) char[cap];
  if (!grown) return false;
  if (text_end) std::memcpy(grown, text, text_end);
  delete[] text;
  text = grown;
  text_cap = static_cast<int>(cap);
  return true;
}

void input_buffer_t::compact() {
  if (text_start == 0) return;
  std::memmove(text, text + text_start, text_end - text_start);
  text_end -= text_start;
  // Indices into taken input point at the front now.
  line_start = std::max(0, line_start - text_start);
  lines_end = std::max(0, lines_end - text_start);
  text_start = 0;
}

namespace {

// Compacts taken input away when less than MIN_FREE is free, and drops the
// pending input when that is not enough; true when it dropped.
bool keep_min_free(input_buffer_t &in) {
  if (in.free_space() < MIN_FREE && in.text_start > 0) in.compact();
  if (in.free_space() >= MIN_FREE) return false;
  in.clear();
  return true;
}

}  // namespace

int line_read_amount(input_buffer_t &in, bool *dropped) {
  *dropped = keep_min_free(in);
  // One byte stays free for the NUL of the last line.
  return in.free_space() - 1;
}

bool command_input_waits(const input_buffer_t &in, bool commands_pending) {
  return commands_pending && in.free_space() < MIN_FREE && in.text_start < MIN_FREE;
}

int command_read_amount(input_buffer_t &in, bool commands_pending, bool *dropped) {
  *dropped = false;
  if (command_input_waits(in, commands_pending)) return 0;
  // With commands buffered, what was taken is MIN_FREE or more here: the
  // compaction leaves MIN_FREE free and drops nothing.
  *dropped = keep_min_free(in);
  // At least 1: the free space is MIN_FREE or more here.
  return in.free_space() - (MIN_FREE - 1);
}

bool worth_compacting(const input_buffer_t &in) {
  return in.text_start > 0 && (in.text_start >= MIN_FREE || in.text_start >= in.text_end - in.text_start);
}

size_t input_append(input_buffer_t &in, const char *data, size_t len) {
  size_t room = static_cast<size_t>(INPUT_BUFFER_SIZE - 1 - in.text_end);
  if (len > room) len = room;
  if (len == 0 || !in.reserve(static_cast<int>(len) + 1)) return 0;
  std::memcpy(in.text + in.text_end, data, len);
  in.text_end += static_cast<int>(len);
  return len;
}

char *line_next(input_buffer_t &in, size_t *len) {
  if (in.text_start >= in.text_end) {
    in.clear();
    return nullptr;
  }
  char *start = in.text + in.text_start;
  auto *lf = static_cast<char *>(std::memchr(start, '\n', in.text_end - in.text_start));
  if (!lf) return nullptr;
  size_t n = static_cast<size_t>(lf - start);
  if (n > 0 && start[n - 1] == '\r') n--;
  start[n] = '\0';
  in.text_start = static_cast<int>(lf - in.text) + 1;
  if (in.text_start == in.text_end) in.clear();
  *len = n;
  return start;
}
