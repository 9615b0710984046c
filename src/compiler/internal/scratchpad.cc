// Scratch arena of the compile: a pool of 1 MiB chunks kept across compiles
// (the first one static), overflow chunks freed at every reset.  The
// buffers of joined literals live beside it on the heap, each given back as
// soon as a join replaces it.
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

// A join's buffer: its text follows, with room before and after it.  Every
// buffer held is on one list, which the reset frees.
struct scratch_join_t {
  scratch_join_t *prev;
  scratch_join_t *next;
  size_t bytes;  // the whole allocation, this record included
};

namespace {
scratch_join_t *joins;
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
  s->front = 0;
  s->join = nullptr;
  return s;
}

namespace {

// Gives back what s held: a join's buffer at once, a token's bytes when it
// was made last.
void give_back(scratch_string_t *s) {
  if (!s->join) {
    scratch_release_last(s);
    return;
  }
  scratch_join_t *j = s->join;
  *(j->prev ? &j->prev->next : &joins) = j->next;
  if (j->next) j->next->prev = j->prev;
  cycle_bytes -= j->bytes;
  std::free(j);
  s->join = nullptr;
}

}  // namespace

scratch_string_t *scratch_append(scratch_string_t *a, scratch_string_t *b, size_t most) {
  const size_t added = std::min<size_t>(b->size, most - std::min<size_t>(most, a->size));
  if (added <= a->room) {
    // After a's text, in its buffer (a text at the bound adds nothing).
    char *end = const_cast<char *>(a->data) + a->size;
    std::memcpy(end, b->data, added);
    end[added] = '\0';
    a->size += (uint32_t)added;
    a->room -= (uint32_t)added;
    give_back(b);
    return a;
  }
  if (a->size <= b->front) {
    // Before b's text, in its buffer: what passes the bound is cut first.
    char *text = const_cast<char *>(b->data);
    text[added] = '\0';
    b->room += b->size - (uint32_t)added;
    text -= a->size;
    std::memcpy(text, a->data, a->size);
    b->data = text;
    b->front -= a->size;
    b->size = (uint32_t)(a->size + added);
    give_back(a);
    return b;
  }
  // A new buffer, twice the text, its room where the nesting goes on: before
  // the text when b was joined (a sum nested to the right), after it when a
  // was joined or neither (adjacent literals and sums nested to the left).
  const size_t size = a->size + added;
  const size_t front = b->join ? size : 0;
  const size_t room = a->join || !b->join ? std::min(size, most - size) : 0;
  const size_t bytes = sizeof(scratch_join_t) + front + size + 1 + room;
  auto *j = static_cast<scratch_join_t *>(std::malloc(bytes));
  if (!j) throw std::bad_alloc();
  j->prev = nullptr;
  j->next = joins;
  if (joins) joins->prev = j;
  joins = j;
  j->bytes = bytes;
  cycle_bytes += bytes;
  char *text = reinterpret_cast<char *>(j + 1) + front;
  std::memcpy(text, a->data, a->size);
  std::memcpy(text + a->size, b->data, added);
  text[size] = '\0';
  give_back(a);
  give_back(b);
  a->data = text;
  a->size = (uint32_t)size;
  a->room = (uint32_t)room;
  a->front = (uint32_t)front;
  a->join = j;
  return a;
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
  while (joins) {
    scratch_join_t *next = joins->next;
    std::free(joins);
    joins = next;
  }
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
