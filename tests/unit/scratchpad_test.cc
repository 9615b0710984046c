// The compile's scratch arena.
#include <gtest/gtest.h>

#include <cstdint>

#include "compiler/internal/scratchpad.h"

namespace {

TEST(ScratchpadTest, ChunksAlignmentAndReset) {
  scratch_destroy();
  scratch_stats_t start = scratch_stats();

  // Alignment applies inside a chunk.
  char *a = scratch_raw_allocate(1, 1);
  char *b = scratch_raw_allocate(8, 8);
  EXPECT_EQ(b - a, 8);

  // A request above 1 MiB gets a chunk of its own; the active chunk goes on
  // where it was.
  char *big = scratch_raw_allocate((1 << 20) + 1, 16);
  big[(1 << 20)] = 'x';
  char *c = scratch_raw_allocate(1, 1);
  EXPECT_EQ(c, b + 8);
  EXPECT_EQ(scratch_stats().chunk_mallocs, start.chunk_mallocs + 1);

  // Nine MiB in one compile: the pool holds eight, the ninth is overflow.
  for (int i = 0; i < 9; i++) scratch_raw_allocate(1 << 20, 16);
  EXPECT_EQ(scratch_stats().chunk_count, 8);
  size_t mallocs = scratch_stats().chunk_mallocs;

  // After the reset the arena starts over in the first chunk; pool chunks
  // are kept, overflow chunks are freed.
  scratch_destroy();
  EXPECT_EQ(scratch_raw_allocate(1, 1), a);
  EXPECT_EQ(scratch_stats().chunk_count, 8);
  for (int i = 0; i < 7; i++) scratch_raw_allocate(1 << 20, 16);
  EXPECT_EQ(scratch_stats().chunk_mallocs, mallocs);  // the pool was reused
  EXPECT_GE(scratch_stats().peak_cycle_bytes, size_t{9} << 20);
  scratch_destroy();
}

TEST(ScratchpadTest, StringsKeepTheirBytes) {
  std::string with_nul("a\0b", 3);
  scratch_string_t *s = scratch_new_string(with_nul);
  EXPECT_EQ(s->view(), with_nul);
  std::string longer(100, 'z');
  scratch_string_t *l = scratch_new_string(longer);
  EXPECT_EQ(l->view(), longer);
  EXPECT_EQ(l->data[100], '\0');
  scratch_destroy();
}

}  // namespace
