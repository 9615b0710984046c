// Records of one fixed size carved out of 256 KiB chunks, for records made and
// dropped in bursts (pending call-outs): taking and returning one costs a few
// instructions and no call into the allocator, and a chunk goes back to the
// allocator once none of its records is in use (one empty chunk is kept).
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

class fixed_pool {
 public:
  // record_bytes: the size of every record; at most a few KiB.
  explicit fixed_pool(size_t record_bytes);
  fixed_pool(const fixed_pool &) = delete;
  fixed_pool &operator=(const fixed_pool &) = delete;
  // Every record must have been released.
  ~fixed_pool();

  size_t record_bytes() const { return size_; }
  // A record of record_bytes() bytes, aligned to 16; null when memory ran out.
  void *allocate() {
    chunk_t *c = partial_;
    if (!c || c->live + 1 == per_chunk_) return allocate_slow();
    c->live++;
    return take(c);
  }
  // Gives back a record that allocate() returned.
  void release(void *record) {
    chunk_t *c = chunk_of(record);
    if (!c->in_partial || c->live == 1) return release_slow(record);
    give(c, record);
  }
  // Chunks held, in use or kept empty.
  size_t chunks() const { return chunks_; }

 private:
  static constexpr size_t kChunkBytes = 256 * 1024;  // also the chunks' alignment
  static constexpr size_t kHeaderBytes = 48;         // the header's room, a multiple of 16

  // A chunk starts with this header; its records follow.  A record's chunk
  // is its address rounded down to kChunkBytes.
  struct chunk_t {
    chunk_t *prev, *next;  // in the partial list, both null when the chunk is full
    void *free_list;       // released records, each holding the next's address
    uint32_t live;         // records handed out
    uint32_t fresh;        // records never handed out start at this index
    bool in_partial;
  };

  static chunk_t *chunk_of(void *record) {
    return reinterpret_cast<chunk_t *>(reinterpret_cast<uintptr_t>(record) & ~(kChunkBytes - 1));
  }
  // A record of c, which has one free (live is already counted).
  void *take(chunk_t *c) {
    void *record;
    if (c->free_list) {
      record = c->free_list;
      POOL_UNPOISON(record, size_);
      c->free_list = *static_cast<void **>(record);
    } else {
      record = reinterpret_cast<char *>(c) + kHeaderBytes + size_ * c->fresh++;
      POOL_UNPOISON(record, size_);
    }
    return record;
  }
  void give(chunk_t *c, void *record) {
    *static_cast<void **>(record) = c->free_list;
    c->free_list = record;
    POOL_POISON(record, size_);
    c->live--;
  }
  void *allocate_slow();
  void release_slow(void *record);
  void unlink(chunk_t *c);

  size_t size_;
  uint32_t per_chunk_;           // records in one chunk
  chunk_t *partial_ = nullptr;   // chunks with a free record, most recent first
  size_t chunks_ = 0;
};
