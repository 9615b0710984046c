// The compile's scratch arena: a bump allocator for everything short-lived
// the scanner and grammar create.  Nothing in it is freed individually; the
// whole arena is reset when a compile ends.  Joined literals keep their text
// beside it, in buffers given back as soon as a later join replaces them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct scratch_join_t;

// An arena-resident string; may hold NUL bytes (counted by size).
struct scratch_string_t {
  const char *data;      // NUL-terminated copy
  uint32_t size;         // no text of a compile is longer than a source or a string
  uint32_t room;         // bytes free after the NUL in a join's buffer, else 0
  uint32_t front;        // bytes free before the text in a join's buffer, else 0
  scratch_join_t *join;  // the join's own buffer, off the arena; null for a token
  char inline_text[16];  // short texts live here
  std::string_view view() const { return {data, size}; }
};

char *scratch_raw_allocate(size_t bytes, size_t align);
scratch_string_t *scratch_new_string(std::string_view text);
// a's text followed by b's, cut to at most most bytes, for joining literals.
// The text is built in a or b where the buffer of either has room on the
// side it joins at (after a's text, before b's: b is cut to the room left
// first); else in a new buffer of about twice the text, with room on the
// side the next join of that nesting will want.  A join's buffer lives off
// the arena and is given back as soon as a join replaces it, so joined
// constants take memory linear in their source however they nest.  a and
// b are used up; the result is one of them.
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
