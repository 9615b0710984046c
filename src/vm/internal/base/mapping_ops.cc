// Whole-mapping operations: literal, addition, composition, keys and values,
// map() and filter() on a mapping, and the string-key fillers.
#include "vm/internal/base/mapping_ops.h"

#include <cstring>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "packages/core/string_value.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/simulate.h"

namespace {

// A mapping reference released on every way out unless handed on.
struct MappingGuard {
  mapping_t *m;
  ~MappingGuard() {
    if (m) free_mapping(m);
  }
  mapping_t *release() {
    mapping_t *r = m;
    m = nullptr;
    return r;
  }
};

// The node holding key in m, or null.  The key must already be shared when
// it is a string (every stored key is).
mapping_node_s *find_node(const mapping_t *m, const svalue_t *key) {
  for (mapping_node_s *n = m->table[map_hash(key) & m->table_size]; n; n = n->next) {
    if (map_keys_equal(&n->values[0], key)) return n;
  }
  return nullptr;
}

}  // namespace

mapping_t *load_mapping_from_aggregate(svalue_t *values, int n) {
  mapping_t *m = allocate_mapping(n / 2);
  MappingGuard guard{m};
  // Each pair moves in as it is stored; a slot moved out holds 0, so an error
  // half-way releases every remaining stack value exactly once.
  struct Rest {
    svalue_t *from, *end;
    ~Rest() {
      for (svalue_t *v = from; v < end; v++) int_free_svalue(v);
    }
  } rest{values, values + n};
  for (; rest.from + 1 < rest.end; rest.from += 2) {
    svalue_t *k = rest.from;
    svalue_t *slot = find_for_insert(m, k, 1);
    *slot = k[1];
    k[1] = const0;
    int_free_svalue(k);  // the node holds its own copy of the key
    *k = const0;
  }
  return guard.release();
}

mapping_t *add_mapping(mapping_t *m1, mapping_t *m2) {
  if (MAP_COUNT(m1) < MAP_COUNT(m2)) {
    mapping_t *res = copyMapping(m2);
    if (MAP_COUNT(m1) == 0) return res;
    MappingGuard guard{res};
    // m2's values win: only keys missing from the copy are taken from m1.
    for (int64_t i = m1->table_size; i >= 0; i--) {
      for (mapping_node_s *n = m1->table[i]; n; n = n->next) {
        if (find_node(res, &n->values[0])) continue;
        assign_svalue_no_free(find_for_insert(res, &n->values[0], 1), &n->values[1]);
      }
    }
    return guard.release();
  }
  mapping_t *res = copyMapping(m1);
  if (MAP_COUNT(m2) != 0) add_to_mapping(res, m2, 1);
  return res;
}

void add_to_mapping(mapping_t *target, mapping_t *source, int release_on_failure) {
  MappingGuard guard{release_on_failure ? target : nullptr};
  for (int64_t i = source->table_size; i >= 0; i--) {
    for (mapping_node_s *n = source->table[i]; n; n = n->next) {
      svalue_t *slot = find_for_insert(target, &n->values[0], 1);
      assign_svalue_no_free(slot, &n->values[1]);
    }
  }
  guard.release();
}

mapping_t *compose_mapping(mapping_t *m1, mapping_t *m2, int copy) {
  mapping_t *m = copy ? copyMapping(m1) : m1;
  MappingGuard guard{copy ? m : nullptr};
  for (uint32_t i = 0; i <= m->table_size; i++) {
    for (mapping_node_s *n = m->table[i], *next; n; n = next) {
      next = n->next;
      svalue_t *v = &n->values[1];
      if (v->type == T_STRING && v->subtype != STRING_SHARED) {
        char *s = int_make_shared_string_n(v->u.string, svalue_strlen(v), "compose_mapping");
        int_free_svalue(v);
        *v = {T_STRING, STRING_SHARED, {0}};
        v->u.string = s;
      }
      mapping_node_s *hit = find_node(m2, v);
      if (hit) {
        if (hit != n) assign_svalue(v, &hit->values[1]);
        continue;
      }
      // The key stays valid here: mapping_delete releases the node's own.
      svalue_t key = n->values[0];
      mapping_delete(m, &key);
    }
  }
  guard.release();
  return m;
}

static array_t *mapping_column(mapping_t *m, int column) {
  array_t *a = allocate_empty_array(static_cast<int>(MAP_COUNT(m)));
  array_hold_t held(a);  // a refused copy frees those made
  int k = 0;
  for (int64_t i = m->table_size; i >= 0; i--) {
    for (mapping_node_s *n = m->table[i]; n; n = n->next) assign_svalue_no_free(&a->item[k++], &n->values[column]);
  }
  return held.hand_over();
}

array_t *mapping_indices(mapping_t *m) { return mapping_column(m, 0); }
array_t *mapping_values(mapping_t *m) { return mapping_column(m, 1); }

// The mapping in the argument slot, replaced by a private copy when others
// hold it too, so a callback never sees it change.
static mapping_t *private_mapping(svalue_t *arg) {
  mapping_t *m = arg->u.map;
  if (m->ref > 1) {
    mapping_t *c = copyMapping(m);
    free_mapping(m);
    arg->u.map = c;
    m = c;
  }
  return m;
}

// Calls the callback with a node's key and value; null when the function is
// missing.
static svalue_t *call_with_pair(function_to_call_t *ftc, mapping_node_s *n) {
  check_stack(2);
  assign_svalue_no_free(++sp, &n->values[0]);
  assign_svalue_no_free(++sp, &n->values[1]);
  return call_efun_callback(ftc, 2);
}

void map_mapping(svalue_t *arg, int num_arg) {
  function_to_call_t ftc;
  process_efun_callback(1, &ftc, EFUN_map);
  mapping_t *m = private_mapping(arg);
  // A missing function is missing for every pair: all values stay.
  for (int64_t i = m->table_size; i >= 0; i--) {
    for (mapping_node_s *n = m->table[i]; n; n = n->next) {
      svalue_t *r = call_with_pair(&ftc, n);
      if (!r) goto done;
      assign_svalue(&n->values[1], r);
    }
  }
done:
  pop_n_elems(num_arg - 1);
}

void filter_mapping(svalue_t *arg, int num_arg) {
  function_to_call_t ftc;
  process_efun_callback(1, &ftc, EFUN_filter);
  mapping_t *m = private_mapping(arg);
  // On the stack while callbacks run, so an error releases it.
  check_stack(1);
  mapping_t *res = allocate_mapping(0);
  ++sp;
  *sp = {T_MAPPING, 0, {0}};
  sp->u.map = res;
  int made = 0;
  int limit = CONFIG_INT(CFG_MAX_MAPPING_SIZE);
  for (int64_t i = m->table_size; i >= 0; i--) {
    for (mapping_node_s *n = m->table[i]; n; n = n->next) {
      svalue_t *r = call_with_pair(&ftc, n);
      if (!r) goto done;
      if (r->type == T_NUMBER && r->u.number == 0) continue;
      // Keys of one mapping are distinct: no equality search.
      uint32_t hash = map_hash(&n->values[0]);
      if (!res->table[hash & res->table_size] && (res->unfilled == 0 || --res->unfilled == 0)) {
        if (!growMap(res)) {
          add_map_stats(res, made);
          error("Out of memory in filter_mapping\n");
        }
      }
      if (made + 1 > limit) {
        add_map_stats(res, made);
        error("Mapping exceeded maximum allowed size of %d.\n", limit);
      }
      mapping_node_s *node = new_map_node();
      assign_svalue_no_free(&node->values[0], &n->values[0]);
      assign_svalue_no_free(&node->values[1], &n->values[1]);
      uint32_t b = hash & res->table_size;
      node->next = res->table[b];
      res->table[b] = node;
      made++;
    }
  }
done:
  add_map_stats(res, made);
  // The result moves down to the first argument's slot.
  svalue_t result = *sp--;
  pop_n_elems(num_arg);
  *++sp = result;
}

svalue_t *insert_in_mapping(mapping_t *m, const char *key) {
  svalue_t k = {T_STRING, STRING_SHARED, {0}};
  k.u.string = make_shared_string(key);
  struct KeyGuard {
    svalue_t *k;
    ~KeyGuard() { int_free_svalue(k); }
  } hold{&k};
  return find_for_insert(m, &k, 1);
}

void add_mapping_pair(mapping_t *m, const char *key, LPC_INT n) {
  svalue_t *slot = insert_in_mapping(m, key);
  slot->type = T_NUMBER;
  slot->subtype = 0;
  slot->u.number = n;
}

void add_mapping_string(mapping_t *m, const char *key, const char *text) {
  svalue_t *slot = insert_in_mapping(m, key);
  slot->type = T_STRING;
  slot->subtype = STRING_SHARED;
  slot->u.string = make_shared_string(text);
}

void add_mapping_malloced_string(mapping_t *m, const char *key, char *malloced) {
  struct Hold {
    char *s;
    ~Hold() {
      if (s) free_malloc_string(s);
    }
  } hold{malloced};
  svalue_t *slot = insert_in_mapping(m, key);
  slot->type = T_STRING;
  slot->subtype = STRING_MALLOC;
  slot->u.string = hold.s;
  hold.s = nullptr;
}

void copy_mapping_entries(mapping_t *src, mapping_t *dst, void (*copy)(const svalue_t *, svalue_t *)) {
  for (int64_t i = src->table_size; i >= 0; i--) {
    for (mapping_node_s *n = src->table[i]; n; n = n->next) {
      svalue_t *slot = find_for_insert(dst, &n->values[0], 1);
      copy(&n->values[1], slot);
    }
  }
}
