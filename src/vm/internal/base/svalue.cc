// Copying and releasing values by reference count.
#include "vm/internal/base/svalue.h"

#include <vector>

#include "base/internal/log.h"
#include "base/internal/stralloc.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/class.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"

svalue_t const0 = {T_NUMBER, 0, {0}};
svalue_t const1 = {T_NUMBER, 0, {1}};
svalue_t const0u = {T_NUMBER, T_UNDEFINED, {0}};

// A compound block whose release waits for the one running now.
struct PendingCompoundFree {
  void *block;
  uint16_t type;
};

bool g_freeing_compound = false;
// Created on first use and kept, so its storage is reused by every release.
std::vector<PendingCompoundFree> *g_pending_compound_frees = nullptr;

statgroup_t current_statgroup() {
  if (current_object) return current_object->stats;
  return statgroup_t{nullptr, nullptr};
}

// Usage statistics are kept by their own package; until it is linked in,
// charges are dropped.
__attribute__((weak)) void add_array_size(statgroup_t *, int) {}

// A count at its maximum would wrap to zero and free a block still in use;
// the reference is refused instead.
void refuse_counted_ref() { error("Too many references to one value.\n"); }

[[noreturn]] static void refuse_reference(svalue_t *to) {
  *to = const0u;
  refuse_counted_ref();
}

void copy_counted_svalue(svalue_t *to, const svalue_t *from) {
  uint16_t type = from->type;
  // A copy is never marked freed; a lone freed flag is copied as it is.
  if ((type & T_FREED) && type != T_FREED) type &= ~T_FREED;

  if (type == T_OBJECT) {
    object_t *ob = from->u.ob;
    if (!ob || (ob->flags & O_DESTRUCTED)) {
      *to = const0u;
      return;
    }
  }
  *to = *from;
  to->type = type;

  if (type == T_STRING) {
    if (to->subtype & STRING_COUNTED) {
      block_s *b = SHARED_BLOCK(to->u.string);
      if (b->refs) b->refs++;  // wraps to 0: the block becomes permanent
      allocd_strings++;
      allocd_bytes += static_cast<uint32_t>(b->size + 1);
    }
    return;
  }
  if (type & T_REFED) {
    refed_t *r = to->u.refed;
    if (__builtin_expect(r->ref >= 0xFFFFFFF7u, 0)) {
      if (r->ref == 0xFFFFFFFFu) refuse_reference(to);
      if (type == T_OBJECT) {
        debug_message("Ref count dangerously high: %s (%d) calling from %s\n",
                      logged_text(to->u.ob->obname).c_str(), static_cast<int>(r->ref + 1),
                      "assign_svalue_no_free");
      }
    }
    r->ref++;
  }
}

void assign_svalue(svalue_t *to, const svalue_t *from) {
  // Copy before releasing: `from` may live inside what `to` holds.  A copy
  // whose count is refused leaves `to` as it was.
  svalue_t old = *to;
  try {
    assign_svalue_no_free(to, from);
  } catch (...) {
    *to = old;
    throw;
  }
  int_free_svalue(&old);
}

void assign_svalue_undefined(svalue_t *to) {
  int_free_svalue(to);
  *to = const0u;
}

static void release_string(svalue_t *v) {
  const char *s = v->u.string;
  // A malloc'd block, permanent or not, is released by its own function.
  if (!(v->subtype & STRING_HASHED)) {
    free_malloc_string(s);
    return;
  }
  block_s *b = SHARED_BLOCK(s);
  if (b->refs == 0) {
    // Permanent: the block stays, the reference counters still fall.
    allocd_strings--;
    allocd_bytes -= static_cast<uint32_t>(b->size + 1);
  } else {
    int_free_string(s, "free_svalue");
  }
}

void release_counted_svalue(svalue_t *v) {
  uint16_t type = v->type;
  if (type == T_STRING) {
    if (v->subtype & STRING_COUNTED) release_string(v);
  } else if ((type & T_REFED) && !(type & T_FREED)) {
    refed_t *r = v->u.refed;
    if (r->ref > 0) r->ref--;
    if (r->ref > 0) return;  // other holders remain: the slot keeps its type
    switch (type) {
      case T_ARRAY:
        if (v->u.arr != &the_null_array) free_compound(v->u.arr, T_ARRAY);
        break;
      case T_MAPPING:
      case T_CLASS:
        free_compound(v->u.refed, type);
        break;
      case T_OBJECT:
        dealloc_object(v->u.ob, "free_svalue");
        break;
      case T_FUNCTION:
        dealloc_funp(v->u.fp);
        break;
      case T_BUFFER:
        if (v->u.buf != &null_buf) dealloc_buffer(v->u.buf);
        break;
      case T_REF:
        // A reference whose variable still exists is ended by its frame.
        if (!v->u.ref->lvalue) kill_ref(v->u.ref);
        break;
    }
  } else if (type == T_ERROR_HANDLER) {
    v->type |= T_FREED;
    v->u.error_handler();
    return;
  }
  v->type |= T_FREED;
}

static void release_block(void *block, uint16_t type) {
  switch (type) {
    case T_MAPPING:
      dealloc_mapping(static_cast<mapping_t *>(block));
      break;
    case T_CLASS:
      dealloc_class(static_cast<array_t *>(block));
      break;
    case T_ARRAY:
      dealloc_array(static_cast<array_t *>(block));
      break;
  }
}

namespace {
// Clears the running flag also when a release unwinds by an LPC error; the
// entries still queued are released by the next compound release.
struct FreeingCompoundGuard {
  FreeingCompoundGuard() { g_freeing_compound = true; }
  ~FreeingCompoundGuard() { g_freeing_compound = false; }
};
}  // namespace

void free_compound(void *block, uint16_t type) {
  if (!g_pending_compound_frees) g_pending_compound_frees = new std::vector<PendingCompoundFree>();
  if (g_freeing_compound) {
    g_pending_compound_frees->push_back({block, type});
    return;
  }
  FreeingCompoundGuard running;
  release_block(block, type);
  // Last in, first out; releasing an entry may queue more.
  while (!g_pending_compound_frees->empty()) {
    PendingCompoundFree next = g_pending_compound_frees->back();
    g_pending_compound_frees->pop_back();
    release_block(next.block, next.type);
  }
}
