// Fixed-size records in 256 KiB chunks: see fixed_pool.h.
#include "base/internal/fixed_pool.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t kChunkBytes = 256 * 1024;  // also the chunks' alignment
constexpr size_t kHeaderBytes = 48;        // the chunk header's room, a multiple of 16

}  // namespace

// A chunk starts with this header; its records follow.  A record's chunk is
// its address rounded down to kChunkBytes.
struct fixed_pool::chunk_t {
  chunk_t *prev, *next;  // in the partial list, both null when the chunk is full
  void *free_list;       // released records, each holding the next's address
  uint32_t live;         // records handed out
  uint32_t fresh;        // records never handed out start at this index
  bool in_partial;
};

fixed_pool::fixed_pool(size_t record_bytes) {
  size_ = ((record_bytes < 16 ? 16 : record_bytes) + 15) & ~size_t{15};
  static_assert(sizeof(chunk_t) <= kHeaderBytes, "chunk header fits its room");
  per_chunk_ = static_cast<uint32_t>((kChunkBytes - kHeaderBytes) / size_);
}

fixed_pool::~fixed_pool() {
  while (partial_) {
    chunk_t *c = partial_;
    unlink(c);
    std::free(c);
  }
}

void fixed_pool::unlink(chunk_t *c) {
  if (c->prev) c->prev->next = c->next;
  else partial_ = c->next;
  if (c->next) c->next->prev = c->prev;
  c->prev = c->next = nullptr;
  c->in_partial = false;
}

void *fixed_pool::allocate() {
  chunk_t *c = partial_;
  if (!c) {
    c = static_cast<chunk_t *>(std::aligned_alloc(kChunkBytes, kChunkBytes));
    if (!c) return nullptr;
    chunks_++;
    c->prev = c->next = nullptr;
    c->free_list = nullptr;
    c->live = c->fresh = 0;
    c->in_partial = true;
    partial_ = c;
    POOL_POISON(reinterpret_cast<char *>(c) + kHeaderBytes, kChunkBytes - kHeaderBytes);
  }
  void *record;
  if (c->free_list) {
    record = c->free_list;
    POOL_UNPOISON(record, size_);
    c->free_list = *static_cast<void **>(record);
  } else {
    record = reinterpret_cast<char *>(c) + kHeaderBytes + size_ * c->fresh++;
    POOL_UNPOISON(record, size_);
  }
  if (++c->live == per_chunk_) unlink(c);
  return record;
}

void fixed_pool::release(void *record) {
  auto *c = reinterpret_cast<chunk_t *>(reinterpret_cast<uintptr_t>(record) & ~(kChunkBytes - 1));
  *static_cast<void **>(record) = c->free_list;
  c->free_list = record;
  POOL_POISON(record, size_);
  c->live--;
  if (!c->in_partial) {
    c->next = partial_;
    if (partial_) partial_->prev = c;
    partial_ = c;
    c->in_partial = true;
  }
  // An empty chunk goes back unless it is the only one left to take from.
  if (c->live == 0 && (c->prev || c->next)) {
    unlink(c);
    std::free(c);
    chunks_--;
  }
}
