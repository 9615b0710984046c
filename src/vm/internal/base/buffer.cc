// Byte buffers.
#include "vm/internal/base/buffer.h"

#include <cstdlib>
#include <cstring>

#include "base/internal/rc.h"
#include "vm/internal/simulate.h"

buffer_t null_buf = {1, 0};

buffer_t *allocate_buffer(int32_t size) {
  if (size < 0 || size > CONFIG_INT(CFG_MAX_BUFFER_SIZE)) error("Illegal buffer size.\n");
  if (size == 0) {
    add_counted_ref(&null_buf);
    return &null_buf;
  }
  auto *b = static_cast<buffer_t *>(calloc(1, sizeof(buffer_t) + size));
  // The size is within a limit LPC code may have raised: running out of
  // memory is its error, not the end of the server.
  if (!b) error("Out of memory for a buffer of %d bytes.\n", size);
  b->ref = 1;
  b->size = size;
  return b;
}

buffer_t *copy_to_buffer(const void *p, size_t n) {
  if (n > static_cast<size_t>(INT32_MAX)) error("Illegal buffer size.\n");
  buffer_t *b = allocate_buffer(static_cast<int32_t>(n));
  if (n) memcpy(b->item, p, n);
  return b;
}

void dealloc_buffer(buffer_t *b) { free(b); }

void free_buffer(buffer_t *b) {
  if (b->ref > 0) b->ref--;
  if (b->ref == 0 && b != &null_buf) dealloc_buffer(b);
}
