// Records of one fixed size carved out of 256 KiB chunks, for records made and
// dropped in bursts (pending call-outs): taking and returning one costs a few
// instructions and no call into the allocator, and a chunk goes back to the
// allocator once none of its records is in use (one empty chunk is kept).
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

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
  void *allocate();
  // Gives back a record that allocate() returned.
  void release(void *record);
  // Chunks held, in use or kept empty.
  size_t chunks() const { return chunks_; }

 private:
  struct chunk_t;
  void unlink(chunk_t *c);

  size_t size_;
  uint32_t per_chunk_;           // records in one chunk
  chunk_t *partial_ = nullptr;   // chunks with a free record, most recent first
  size_t chunks_ = 0;
};
