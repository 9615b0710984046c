// Arrays: allocation, copy, resize, slice, release and joining strings.
#include "vm/internal/base/array.h"

#include <cstdlib>
#include <cstring>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "vm/internal/simulate.h"

array_t the_null_array = {1, 0, {nullptr, nullptr}};

uint64_t num_arrays = 0;
uint64_t total_array_size = 0;

static inline size_t array_bytes(size_t n) { return sizeof(array_t) + sizeof(svalue_t) * n; }

static inline void charge(statgroup_t *st, int n) {
  if (st->domain || st->author) add_array_size(st, n);
}

static inline void check_array_size(int n) {
  if (n < 0 || n > CONFIG_INT(CFG_MAX_ARRAY_SIZE)) error("Illegal array size.\n");
}

// A zeroed block for n elements, or null when memory is short.
static array_t *new_array_block(unsigned n) {
  return static_cast<array_t *>(calloc(1, array_bytes(n)));
}

// Counts and fills in a new block of n elements.
static array_t *init_array_block(array_t *p, unsigned n) {
  size_t bytes = array_bytes(n);
  num_arrays++;
  total_array_size += bytes;
  p->ref = 1;
  p->size = static_cast<int32_t>(n);
  p->stats = current_statgroup();
  charge(&p->stats, static_cast<int>(n));
  return p;
}

array_t *int_allocate_empty_array(unsigned n) {
  array_t *p = new_array_block(n);
  if (!p) fatal("Out of memory.\n");
  return init_array_block(p, n);
}

array_t *allocate_empty_array(int n) {
  check_array_size(n);
  if (n == 0) return &the_null_array;
  // A size LPC code asked for, within a limit it may have raised: running
  // out of memory is its error, not the end of the server.
  array_t *p = new_array_block(static_cast<unsigned>(n));
  if (!p) error("Out of memory for an array of %d elements.\n", n);
  return init_array_block(p, static_cast<unsigned>(n));
}

array_t *allocate_array(int n) {
  array_t *p = allocate_empty_array(n);
  for (int i = 0; i < n; i++) p->item[i] = const0;
  return p;
}

array_t *copy_array(array_t *p) {
  check_array_size(p->size);
  if (p->size == 0) return &the_null_array;
  array_t *r = int_allocate_empty_array(p->size);
  array_hold_t held(r);  // a refused copy frees those made
  for (int i = p->size - 1; i >= 0; i--) assign_svalue_no_free(&r->item[i], &p->item[i]);
  return held.hand_over();
}

// Takes a block off the counters and statistics and frees it; its element
// slots are not looked at.
static void release_block(array_t *p) {
  charge(&p->stats, -p->size);
  num_arrays--;
  total_array_size -= array_bytes(p->size);
  free(p);
}

array_t *resize_array(array_t *p, unsigned n) {
  if (p == &the_null_array) {
    // The shared empty array is never reallocated: growing it means a new block.
    return n == 0 ? p : int_allocate_empty_array(n);
  }
  if (n == 0) {
    release_block(p);
    return &the_null_array;
  }
  total_array_size += (static_cast<int64_t>(n) - p->size) * static_cast<int64_t>(sizeof(svalue_t));
  charge(&p->stats, -p->size);
  auto *r = static_cast<array_t *>(realloc(p, array_bytes(n)));
  if (!r) fatal("Out of memory.\n");
  r->size = static_cast<int32_t>(n);
  r->stats = current_statgroup();
  charge(&r->stats, static_cast<int>(n));
  return r;
}

void dealloc_array(array_t *p) {
  for (int i = p->size - 1; i >= 0; i--) int_free_svalue(&p->item[i]);
  release_block(p);
}

void free_array(array_t *p) {
  if (p->ref > 0) p->ref--;
  if (p->ref > 0 || p == &the_null_array) return;
  // Through the compound release, so nested arrays free in constant stack.
  free_compound(p, T_ARRAY);
}

void free_empty_array(array_t *p) {
  if (p->ref > 0) p->ref--;
  if (p->ref > 0 || p == &the_null_array) return;
  release_block(p);
}

array_t *slice_array(array_t *p, int from, int to) {
  if (to >= p->size) to = p->size - 1;
  if (from < 0) from = 0;
  if (to < from) {
    free_array(p);
    return &the_null_array;
  }
  int n = to - from + 1;
  if (n > CONFIG_INT(CFG_MAX_ARRAY_SIZE)) error("array slice too big");

  if (p->ref == 1) {
    for (int i = from - 1; i >= 0; i--) int_free_svalue(&p->item[i]);
    if (from > 0) memmove(&p->item[0], &p->item[from], sizeof(svalue_t) * n);
    for (int i = to + 1; i < p->size; i++) int_free_svalue(&p->item[i]);
    p = resize_array(p, n);
    p->ref = 1;
    return p;
  }
  // The caller's reference goes only once the copies are made: a refused
  // one frees those made and leaves p to the caller.
  array_t *r = int_allocate_empty_array(n);
  array_hold_t held(r);
  for (int i = 0; i < n; i++) assign_svalue_no_free(&r->item[i], &p->item[from + i]);
  p->ref--;
  return held.hand_over();
}

// Length of a string element: a counted string's from its header (unless
// made without a size), any other by scanning.
static size_t element_strlen(const svalue_t *v) {
  if ((v->subtype & STRING_COUNTED) && COUNTED_STRLEN(v->u.string) != MSTR_SIZE_UNKNOWN) {
    return COUNTED_STRLEN(v->u.string);
  }
  return strlen(v->u.string);
}

char *implode_string(array_t *arr, const char *del, int del_len) {
  size_t total = 0;
  int strings = 0;
  for (int i = 0; i < arr->size; i++) {
    if (arr->item[i].type != T_STRING) continue;
    total += element_strlen(&arr->item[i]);
    strings++;
  }
  if (strings == 0) {
    char *empty = new_string(0);
    empty[0] = '\0';
    return empty;
  }
  total += static_cast<size_t>(del_len) * (strings - 1);
  // Refused before anything is allocated, as every string-building efun is.
  if (total > static_cast<size_t>(CONFIG_INT(CFG_MAX_STRING_LENGTH))) error("Maximum string length exceeded.\n");

  char *result = new_string(static_cast<uint32_t>(total));
  char *out = result;
  bool first = true;
  for (int i = 0; i < arr->size; i++) {
    const svalue_t *v = &arr->item[i];
    if (v->type != T_STRING) continue;
    if (!first) {
      memcpy(out, del, del_len);
      out += del_len;
    }
    first = false;
    size_t len = element_strlen(v);
    memcpy(out, v->u.string, len);
    out += len;
  }
  *out = '\0';
  return result;
}
