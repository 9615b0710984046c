// Scratch arena of the compile: a pool of 1 MiB chunks kept across compiles
// (the first one static), overflow chunks freed at every reset.
#include "compiler/internal/scratchpad.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct Chunk {
  size_t cap;            // usable bytes
  size_t used;           // bytes handed out
  Chunk *next_overflow;  // link of the overflow list
  size_t pad_;           // keeps the data 16-byte aligned
};
static_assert(sizeof(Chunk) % 16 == 0);

constexpr size_t kChunkBytes = 1 << 20;
constexpr int kPoolSize = 8;

alignas(16) unsigned char base_storage[sizeof(Chunk) + kChunkBytes];
Chunk *chunks[kPoolSize];
int chunk_count;
int cur_index;
Chunk *active;
Chunk *overflow;
Chunk *cur_overflow;
size_t chunk_mallocs;
size_t cycle_bytes;
size_t peak_cycle_bytes;
size_t reset_count;

char *data_of(Chunk *c) { return reinterpret_cast<char *>(c + 1); }

Chunk *new_chunk(size_t cap) {
  void *mem = std::aligned_alloc(16, (sizeof(Chunk) + cap + 15) & ~size_t{15});
  if (!mem) throw std::bad_alloc();
  Chunk *c = static_cast<Chunk *>(mem);
  c->cap = cap;
  c->used = 0;
  c->next_overflow = nullptr;
  chunk_mallocs++;
  return c;
}

void setup_pool() {
  if (chunk_count) return;
  Chunk *c = reinterpret_cast<Chunk *>(base_storage);
  c->cap = kChunkBytes;
  c->used = 0;
  c->next_overflow = nullptr;
  chunks[0] = c;
  chunk_count = 1;
  cur_index = 0;
  active = c;
}

// A fresh chunk for a request that does not fit the active one.
char *start_new_chunk(size_t bytes) {
  if (!cur_overflow) {
    if (cur_index + 1 < chunk_count) {
      active = chunks[++cur_index];
      active->used = bytes;
      return data_of(active);
    }
    if (chunk_count < kPoolSize) {
      Chunk *c = new_chunk(kChunkBytes);
      chunks[chunk_count++] = c;
      cur_index = chunk_count - 1;
      active = c;
      c->used = bytes;
      return data_of(c);
    }
  }
  Chunk *c = new_chunk(kChunkBytes);
  c->next_overflow = overflow;
  overflow = c;
  cur_overflow = c;
  active = c;
  c->used = bytes;
  return data_of(c);
}

}  // namespace

char *scratch_raw_allocate(size_t bytes, size_t align) {
  setup_pool();
  size_t offset = (active->used + align - 1) & ~(align - 1);
  if (offset + bytes <= active->cap) {
    active->used = offset + bytes;
    cycle_bytes += bytes;
    return data_of(active) + offset;
  }
  cycle_bytes += bytes;
  if (bytes > kChunkBytes) {
    Chunk *c = new_chunk(bytes);
    c->used = bytes;
    c->next_overflow = overflow;
    overflow = c;
    return data_of(c);
  }
  return start_new_chunk(bytes);
}

scratch_string_t *scratch_new_string(std::string_view text) {
  auto *s = reinterpret_cast<scratch_string_t *>(
      scratch_raw_allocate(sizeof(scratch_string_t), alignof(scratch_string_t)));
  char *dst;
  if (text.size() < sizeof(s->inline_text)) {
    dst = s->inline_text;
  } else {
    dst = scratch_raw_allocate(text.size() + 1, 1);
  }
  if (!text.empty()) std::memcpy(dst, text.data(), text.size());
  dst[text.size()] = '\0';
  s->data = dst;
  s->size = (uint32_t)text.size();
  s->room = 0;
  return s;
}

scratch_string_t *scratch_append(scratch_string_t *a, scratch_string_t *b, size_t most) {
  const size_t added = std::min<size_t>(b->size, most - std::min<size_t>(most, a->size));
  scratch_string_t *joined = a;
  if (added > a->room) {
    // A new buffer of twice the text, the old one left to the reset.
    const size_t size = a->size + added;
    const size_t room = std::min(size, most - size);
    joined = reinterpret_cast<scratch_string_t *>(
        scratch_raw_allocate(sizeof(scratch_string_t), alignof(scratch_string_t)));
    char *dst = scratch_raw_allocate(size + 1 + room, 1);
    std::memcpy(dst, a->data, a->size);
    joined->data = dst;
    joined->size = a->size;
    joined->room = (uint32_t)(added + room);
  }
  char *end = const_cast<char *>(joined->data) + joined->size;
  std::memcpy(end, b->data, added);
  end[added] = '\0';
  joined->size += (uint32_t)added;
  joined->room -= (uint32_t)added;
  scratch_release_last(b);
  return joined;
}

void scratch_release_last(scratch_string_t *s) {
  if (!s || !active) return;
  char *start = reinterpret_cast<char *>(s);
  char *end = s->data == s->inline_text ? start + sizeof *s : const_cast<char *>(s->data) + s->size + 1;
  char *data = data_of(active);
  // Its text follows the record directly when it is not inline.
  if (s->data != s->inline_text && s->data != start + sizeof *s) return;
  if (start < data || end != data + active->used) return;
  cycle_bytes -= end - start;
  active->used = start - data;
}

void scratch_destroy() {
  setup_pool();
  while (overflow) {
    Chunk *next = overflow->next_overflow;
    std::free(overflow);
    overflow = next;
  }
  cur_overflow = nullptr;
  cur_index = 0;
  chunks[0]->used = 0;
  active = chunks[0];
  peak_cycle_bytes = std::max(peak_cycle_bytes, cycle_bytes);
  reset_count++;
  cycle_bytes = 0;
}

scratch_stats_t scratch_stats() {
  return {chunk_count, chunk_mallocs, cycle_bytes, peak_cycle_bytes, reset_count};
}
