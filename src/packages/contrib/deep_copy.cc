// copy(): an independent copy of a nested value.
#include "packages/contrib/deep_copy.h"

#include <cstring>

#include "base/internal/rc.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/class.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/simulate.h"

namespace {

constexpr int MAX_COPY_DEPTH = 100;

// Container levels of the copy under way; copy() resets it.  It is not
// lowered when an error interrupts a level: the next copy() starts afresh.
int depth = 0;

// Holds a container being built; releases it when an error unwinds past the
// level before it was handed over.
struct PartialCopy {
  svalue_t v = {};
  bool owned = false;
  ~PartialCopy() {
    if (owned) int_free_svalue(&v);
  }
  void hand_over(svalue_t *to) {
    *to = v;
    owned = false;
  }
};

// Entered for each container: a small value whose containers are shared has
// exponentially many paths, each copied apart, so each container answers
// the evaluation limit.
void enter_level() {
  check_eval_limit();
  if (++depth > MAX_COPY_DEPTH) {
    depth = 0;
    error(
        "Mappings, arrays and/or classes nested too deep (%d) for copy() -- possibly a reference "
        "loop; see has_cycle()\n",
        MAX_COPY_DEPTH);
  }
}

// Fills dst, freshly allocated with from's size, with copies of the items of
// the array or class in from, then hands it to `to` as the same kind of value
// and leaves the level entered for it.
void copy_items(svalue_t *from, svalue_t *to, array_t *dst) {
  array_t *src = from->u.arr;
  PartialCopy part;
  part.v = {from->type, from->subtype, {}};
  part.v.u.arr = dst;
  part.owned = true;
  for (int i = 0; i < src->size; i++) deep_copy_svalue(&src->item[i], &dst->item[i]);
  depth--;
  part.hand_over(to);
}

}  // namespace

void deep_copy_svalue(svalue_t *from, svalue_t *to) {
  switch (from->type) {
    case T_ARRAY: {
      enter_level();
      // Slots start T_INVALID, which releasing leaves alone.
      copy_items(from, to, allocate_empty_array(from->u.arr->size));
      return;
    }
    case T_CLASS: {
      enter_level();
      array_t *src = from->u.arr;
      if (src->size < 0 || src->size > CONFIG_INT(CFG_MAX_ARRAY_SIZE))
        error("Illegal class size.\n");
      // Members hold const0u, which needs no release before being written.
      copy_items(from, to, allocate_class(src->size));
      return;
    }
    case T_MAPPING: {
      enter_level();
      mapping_t *src = from->u.map;
      PartialCopy part;
      mapping_t *dst = allocate_mapping(0);
      part.v = {T_MAPPING, from->subtype, {}};
      part.v.u.map = dst;
      part.owned = true;
      // Traversal order: buckets from the last down, each chain from its head.
      for (int64_t b = src->table_size; b >= 0; b--) {
        for (mapping_node_s *node = src->table[b]; node; node = node->next) {
          svalue_t *slot = find_for_insert(dst, &node->values[0], 1);
          deep_copy_svalue(&node->values[1], slot);
        }
      }
      depth--;
      part.hand_over(to);
      return;
    }
    case T_BUFFER: {
      buffer_t *b = allocate_buffer(static_cast<int32_t>(from->u.buf->size));
      if (from->u.buf->size) memcpy(b->item, from->u.buf->item, from->u.buf->size);
      to->type = T_BUFFER;
      to->subtype = from->subtype;
      to->u.buf = b;
      return;
    }
    default:
      assign_svalue_no_free(to, from);
      return;
  }
}

void f_copy() {
  depth = 0;
  svalue_t result;
  deep_copy_svalue(sp, &result);
  int_free_svalue(sp);
  *sp = result;
}
