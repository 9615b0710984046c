// Class instances.
#include "vm/internal/base/class.h"

#include <cstdlib>

#include "vm/internal/base/array.h"
#include "vm/internal/simulate.h"

uint64_t num_classes = 0;
uint64_t total_class_size = 0;

// Bytes of a class block of n members: room for at least one.
static size_t class_block_size(int n) { return sizeof(array_t) + sizeof(svalue_t) * (n > 0 ? n : 1); }

array_t *allocate_class(int n) {
  size_t bytes = class_block_size(n);
  auto *c = static_cast<array_t *>(malloc(bytes));
  if (!c) fatal("allocate_class: out of memory (%d members)", n);
  c->ref = 1;
  c->size = n;
  c->stats = statgroup_t{nullptr, nullptr};
  // Filled at once because dealloc_class releases all n slots, including members nobody has
  // assigned.
  for (int i = 0; i < n; i++) c->item[i] = const0u;
  num_classes++;
  total_class_size += bytes;
  return c;
}

void dealloc_class(array_t *c) {
  num_classes--;
  // Recomputed from size, which must still be what allocate_class stored or the total drifts; an
  // instance without members counts one slot both times.
  total_class_size -= class_block_size(c->size);
  for (int i = c->size - 1; i >= 0; i--) int_free_svalue(&c->item[i]);
  free(c);
}

void free_class(array_t *c) {
  if (c->ref > 1) {
    c->ref--;
    return;
  }
  // Reached with a count of 1 or 0; dealloc_class itself does not look at it.
  c->ref = 0;
  dealloc_class(c);
}
