// Byte buffers: the LPC "buffer" type.
#pragma once

#include <cstddef>
#include <cstdint>

struct buffer_t {
  uint32_t ref;
  uint32_t size;           // number of bytes in item
  unsigned char item[];    // the bytes, in the same block
};

// The shared empty buffer: every request for an empty buffer returns it with
// one more reference; it is never released.
extern buffer_t null_buf;

// A zero-filled buffer of `size` bytes holding one reference.  A size below 0
// or above "maximum buffer size" raises "Illegal buffer size.\n".
buffer_t *allocate_buffer(int32_t size);
// A new buffer holding a copy of the n bytes at p, one reference; sizes are
// checked as by allocate_buffer.
buffer_t *copy_to_buffer(const void *p, size_t n);
// Drops one reference; frees the block at zero (never null_buf).
void free_buffer(buffer_t *b);
// Frees a buffer block whose count reached zero (not null_buf).
void dealloc_buffer(buffer_t *b);
