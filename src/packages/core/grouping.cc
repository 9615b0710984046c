// The efuns sort_array, unique_array and unique_mapping.
#include "packages/core/grouping.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "packages/core/c_string_arg.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/array_ops.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/simulate.h"

unique_list_s *g_u_list = nullptr;

// ---- sort_array -----------------------------------------------------------------

namespace {

// Puts the previous sort's callback back on every way out, so nested sorts
// and sorts ended by an error leave no dangling callback behind.
struct SortCallbackScope {
  function_to_call_t *saved;
  explicit SortCallbackScope(function_to_call_t *ftc) : saved(sort_array_ftc) { sort_array_ftc = ftc; }
  ~SortCallbackScope() { sort_array_ftc = saved; }
};

}  // namespace

void f_sort_array() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  array_t *arr = arg->u.arr;
  for (int i = arr->size - 1; i >= 0; i--) {
    svalue_t *v = &arr->item[i];
    if (v->type == T_OBJECT && (v->u.ob->flags & O_DESTRUCTED)) {
      int_free_svalue(v);
      *v = const0u;
    }
  }

  // Read before the copy is pushed: the callback is found relative to sp.
  function_to_call_t ftc;
  bool by_callback = arg[1].type != T_NUMBER;
  if (by_callback) process_efun_callback(1, &ftc, EFUN_sort_array);

  // The copy sits on the value stack while comparisons run, so an error
  // inside one (a bad element, a failing callback) releases it.
  check_stack(1);
  array_t *copy = allocate_empty_array(arr->size);
  push_refed_array(copy);
  for (int i = 0; i < arr->size; i++) assign_svalue_no_free(&copy->item[i], &arr->item[i]);

  if (!by_callback) {
    bool descending = static_cast<int32_t>(static_cast<uint32_t>(arg[1].u.number)) < 0;
    sort_svalues(copy->item, copy->size, descending ? builtin_sort_array_cmp_rev : builtin_sort_array_cmp_fwd);
  } else {
    SortCallbackScope scope(&ftc);
    if (CONFIG_INT(CFG_SANE_SORTING))
      sort_svalues(copy->item, copy->size, sort_array_cmp);
    else if (copy->size >= 2)
      qSort(copy->item, 0, copy->size - 1, sizeof(svalue_t), copy->size - 1, sort_array_cmp);
  }

  sp--;  // the copy, now the result
  pop_n_elems(num_arg);
  push_refed_array(copy);
}

// ---- unique_array ---------------------------------------------------------------

static void free_group(unique_s *g) {
  free(g->indices);
  int_free_svalue(&g->mark);
  free(g);
}

void unique_array_error_handler() {
  unique_list_s *ul = g_u_list;
  if (!ul) return;
  g_u_list = ul->next;
  for (unique_s *g = ul->head, *next; g; g = next) {
    next = g->next;
    free_group(g);
  }
  free(ul);
}

static void *checked_realloc(void *p, size_t n) {
  void *r = realloc(p, n);
  if (!r) fatal("Out of memory.\n");
  return r;
}

// Adds position i to the group whose key equals key, or to a new group put in
// front.  Returns 1 when a group was made.
static int add_to_groups(unique_list_s *ul, const svalue_t *key, int i) {
  for (unique_s *g = ul->head; g; g = g->next) {
    if (!sameval(&g->mark, key)) continue;
    g->indices = static_cast<int *>(checked_realloc(g->indices, sizeof(int) * (g->count + 1)));
    g->indices[g->count++] = i;
    return 0;
  }
  auto *g = static_cast<unique_s *>(checked_realloc(nullptr, sizeof(unique_s)));
  g->mark = const0;
  g->count = 1;
  g->indices = static_cast<int *>(checked_realloc(nullptr, sizeof(int)));
  g->indices[0] = i;
  g->next = ul->head;
  ul->head = g;
  assign_svalue_no_free(&g->mark, key);
  return 1;
}

void f_unique_array() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  array_t *arr = arg->u.arr;
  if (arr->size == 0) {
    pop_n_elems(num_arg - 1);
    return;
  }
  const svalue_t *skip = num_arg == 3 ? &arg[2] : &const0;
  const svalue_t *fun = &arg[1];
  // A name is called in each element as a C string.
  if (fun->type == T_STRING) c_string_arg(fun, 2, "unique_array");

  // The working state is freed by the handler value if a key function
  // raises an error.
  check_stack(1);
  auto *ul = static_cast<unique_list_s *>(checked_realloc(nullptr, sizeof(unique_list_s)));
  ul->head = nullptr;
  ul->next = g_u_list;
  g_u_list = ul;
  ++sp;
  sp->type = T_ERROR_HANDLER;
  sp->subtype = 0;
  sp->u.error_handler = unique_array_error_handler;

  int groups = 0;
  for (int i = 0; i < arr->size; i++) {
    // Each element is compared with every group so far.
    check_eval_limit();
    svalue_t *key;
    if (fun->type == T_FUNCTION) {
      push_svalue(&arr->item[i]);
      key = call_function_pointer(fun->u.fp, 1);
    } else {
      const svalue_t *e = &arr->item[i];
      if (e->type != T_OBJECT || (e->u.ob->flags & O_DESTRUCTED)) continue;
      key = apply(fun->u.string, e->u.ob, 0, ORIGIN_EFUN);
      if (!key) continue;
    }
    if (sameval(key, skip)) continue;
    groups += add_to_groups(ul, key, i);
  }

  // Slot k holds the k-th group made, so the group of the first element kept
  // comes first.  The result is held until it is complete, each group in it
  // before its members are counted.
  array_t *result = allocate_empty_array(groups);
  array_hold_t held(result);
  for (int k = groups - 1; k >= 0; k--) {
    unique_s *g = ul->head;
    array_t *members = allocate_empty_array(g->count);
    result->item[k].type = T_ARRAY;
    result->item[k].subtype = 0;
    result->item[k].u.arr = members;
    for (int j = 0; j < g->count; j++) assign_svalue_no_free(&members->item[j], &arr->item[g->indices[j]]);
    ul->head = g->next;
    free_group(g);
  }

  g_u_list = ul->next;
  free(ul);
  sp--;  // the handler value, not run
  pop_n_elems(num_arg - 1);
  free_array(arr);
  arg->u.arr = held.hand_over();
}

// ---- unique_mapping ---------------------------------------------------------------

namespace {

struct Group {
  svalue_t key;              // holds a reference
  int64_t rank;              // the order in which groups enter the result
  std::vector<int> members;  // positions in the input, in visiting order
};

// Groups and mappings held while callbacks run, released on every way out.
struct GroupingState {
  std::vector<Group> groups;
  mapping_t *index = nullptr;   // result value -> group number
  mapping_t *result = nullptr;
  ~GroupingState() {
    for (Group &g : groups) int_free_svalue(&g.key);
    if (index) free_mapping(index);
    if (result) free_mapping(result);
  }
};

// Strings rank by the bucket index stored with the shared string, other
// values by their payload; the two zeros of a float are one key, so they
// rank as one.
int64_t unique_rank(const svalue_t *v) {
  if (v->type == T_STRING) return SHARED_BLOCK(v->u.string)->hash;
  if (v->type == T_REAL && v->u.real == 0.0) return 0;
  return v->u.number;
}

}  // namespace

void f_unique_mapping() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  array_t *arr = arg->u.arr;
  function_to_call_t ftc;
  process_efun_callback(1, &ftc, EFUN_unique_mapping);

  GroupingState st;
  st.index = allocate_mapping(0);
  // Groups are told apart by the result mapping's own key equality, so two
  // results share a group exactly when they would share a key.
  for (int i = arr->size - 1; i >= 0; i--) {
    push_svalue(&arr->item[i]);
    svalue_t *r = call_efun_callback(&ftc, 1);
    svalue_t key = const0;
    assign_svalue_no_free(&key, r ? r : &const0);
    uint32_t before = MAP_COUNT(st.index);
    svalue_t *slot;
    try {
      slot = find_for_insert(st.index, &key, 0);  // shares a string key in place
    } catch (...) {
      int_free_svalue(&key);
      throw;
    }
    if (MAP_COUNT(st.index) != before) {
      slot->type = T_NUMBER;
      slot->subtype = 0;
      slot->u.number = static_cast<LPC_INT>(st.groups.size());
      st.groups.push_back({key, unique_rank(&key), {}});
    } else {
      int_free_svalue(&key);
    }
    st.groups[slot->u.number].members.push_back(i);
  }

  std::vector<Group *> order;
  for (Group &g : st.groups) order.push_back(&g);
  std::stable_sort(order.begin(), order.end(), [](const Group *a, const Group *b) { return a->rank < b->rank; });

  st.result = allocate_mapping(0);
  for (Group *g : order) {
    svalue_t *slot = find_for_insert(st.result, &g->key, 1);
    array_t *members = allocate_empty_array(static_cast<int>(g->members.size()));
    slot->type = T_ARRAY;
    slot->subtype = 0;
    slot->u.arr = members;
    for (size_t j = 0; j < g->members.size(); j++)
      assign_svalue_no_free(&members->item[j], &arr->item[g->members[j]]);
  }

  pop_n_elems(num_arg);
  ++sp;
  sp->type = T_MAPPING;
  sp->subtype = 0;
  sp->u.map = st.result;
  st.result = nullptr;
}
