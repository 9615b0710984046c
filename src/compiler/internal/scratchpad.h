// The compile's scratch arena: a bump allocator for everything short-lived
// the scanner and grammar create.  Nothing is freed individually; the whole
// arena is reset when a compile ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// An arena-resident string; may hold NUL bytes (counted by size).
struct scratch_string_t {
  const char *data;  // NUL-terminated copy
  uint32_t size;     // no text of a compile is longer than a source or a string
  uint32_t room;     // bytes free after the NUL in a buffer made by scratch_append, else 0
  char inline_text[16];  // short texts live here
  std::string_view view() const { return {data, size}; }
};

char *scratch_raw_allocate(size_t bytes, size_t align);
scratch_string_t *scratch_new_string(std::string_view text);
// a's text followed by b's, cut to at most most bytes, for joining literals:
// a's buffer grows in place, to twice its need when it must move, so a run
// of appends takes memory linear in the text; b, when made last, is given
// back.  Returns a, or a new string when a's buffer was too small.
scratch_string_t *scratch_append(scratch_string_t *a, scratch_string_t *b, size_t most);
// Gives back a string made last, when nothing was allocated after it (a
// token the parser threw away); otherwise its bytes stay until the reset.
void scratch_release_last(scratch_string_t *s);
void scratch_destroy();

// Statistics of the arena.
struct scratch_stats_t {
  int chunk_count;         // pool chunks in existence
  size_t chunk_mallocs;    // chunks allocated so far
  size_t cycle_bytes;      // bytes handed out since the last reset
  size_t peak_cycle_bytes;
  size_t reset_count;
};
scratch_stats_t scratch_stats();
