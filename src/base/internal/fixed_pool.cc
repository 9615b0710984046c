// Fixed-size records in 256 KiB chunks: see fixed_pool.h.
#include "base/internal/fixed_pool.h"

#include <cstdlib>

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

// No partial chunk, or the record taken fills the first one.
void *fixed_pool::allocate_slow() {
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
  if (++c->live == per_chunk_) unlink(c);
  return take(c);
}

// The chunk was full, or the record released empties it.
void fixed_pool::release_slow(void *record) {
  chunk_t *c = chunk_of(record);
  give(c, record);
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
