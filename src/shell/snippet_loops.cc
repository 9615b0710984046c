#include "shell/snippet_loops.h"

#include <unordered_map>
#include <vector>

#include "vm/internal/base/array.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/svalue.h"

namespace {

bool is_container(const svalue_t *v) { return v->type == T_ARRAY || v->type == T_CLASS || v->type == T_MAPPING; }

const void *identity(const svalue_t *v) {
  return v->type == T_MAPPING ? static_cast<const void *>(v->u.map) : static_cast<const void *>(v->u.arr);
}

uint32_t &refs(const svalue_t &v) { return v.type == T_MAPPING ? v.u.map->ref : v.u.arr->ref; }

// Calls fn(slot, may_clear) on every slot of container v; a mapping's keys
// are slots that cannot be cleared in place.
template <class F>
void each_slot(const svalue_t &v, F fn) {
  if (v.type == T_MAPPING) {
    mapping_t *m = v.u.map;
    for (uint32_t b = 0; b <= m->table_size; b++) {
      for (mapping_node_s *n = m->table[b]; n; n = n->next) {
        fn(&n->values[0], false);
        fn(&n->values[1], true);
      }
    }
    return;
  }
  array_t *a = v.u.arr;
  for (int i = 0; i < a->size; i++) fn(&a->item[i], true);
}

struct container_t {
  svalue_t value;      // a copy, holding no reference of its own
  uint32_t inner = 0;  // references from the roots and from containers found
  bool live = false;   // reachable from a container held from elsewhere
};

}  // namespace

void open_loops_held_only_by(svalue_t *roots, int n) {
  std::vector<container_t> found;
  std::unordered_map<const void *, size_t> index;
  std::vector<size_t> todo;
  auto count = [&](const svalue_t *v) {
    if (!is_container(v)) return;
    auto [at, added] = index.emplace(identity(v), found.size());
    if (added) {
      found.push_back({*v});
      todo.push_back(at->second);
    }
    found[at->second].inner++;
  };
  for (int i = 0; i < n; i++) count(&roots[i]);
  while (!todo.empty()) {
    svalue_t v = found[todo.back()].value;
    todo.pop_back();
    each_slot(v, [&](svalue_t *slot, bool) { count(slot); });
  }

  // A reference the walk did not see comes from outside: that container and
  // all it reaches stay as they are.
  for (size_t k = 0; k < found.size(); k++) {
    if (refs(found[k].value) > found[k].inner) {
      found[k].live = true;
      todo.push_back(k);
    }
  }
  while (!todo.empty()) {
    svalue_t v = found[todo.back()].value;
    todo.pop_back();
    each_slot(v, [&](svalue_t *slot, bool) {
      if (!is_container(slot)) return;
      container_t &c = found[index[identity(slot)]];
      if (!c.live) {
        c.live = true;
        todo.push_back(index[identity(slot)]);
      }
    });
  }

  // The rest goes with the roots.  Each is held here while the references
  // among them are dropped, so that none is freed under the loop.
  for (container_t &c : found) {
    if (!c.live) refs(c.value)++;
  }
  for (container_t &c : found) {
    if (c.live) continue;
    each_slot(c.value, [&](svalue_t *slot, bool may_clear) {
      if (!may_clear || !is_container(slot) || found[index[identity(slot)]].live) return;
      svalue_t old = *slot;
      *slot = const0;
      int_free_svalue(&old);
    });
  }
  for (container_t &c : found) {
    if (!c.live) int_free_svalue(&c.value);
  }
}
