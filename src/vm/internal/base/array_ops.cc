// Array operators, the grouping sort behind the set operations, and the sort
// orders of sort_array.
#include "vm/internal/base/array_ops.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "packages/core/string_value.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/simulate.h"

function_to_call_t *sort_array_ftc = nullptr;

static inline int max_array_size() { return CONFIG_INT(CFG_MAX_ARRAY_SIZE); }

// ---- Grouping order -----------------------------------------------------------

static inline int alist_cmp(const svalue_t *a, const svalue_t *b) {
  if (a->u.number != b->u.number) return a->u.number < b->u.number ? -1 : 1;
  if (a->type != b->type) return a->type < b->type ? -1 : 1;
  return 0;
}

static inline bool is_dead_object(const svalue_t *v) {
  return v->type == T_OBJECT && (v->u.ob->flags & O_DESTRUCTED);
}

// A destructed object in an operand's own slot reads as undefined 0 from now
// on.
static inline void clear_dead_object(svalue_t *v) {
  if (is_dead_object(v)) {
    int_free_svalue(v);
    *v = const0u;
  }
}

// Replaces a string that is not shared by the shared string of its text, so
// that equal texts group by identity.
static inline void share_string(svalue_t *v) {
  if (v->type != T_STRING || v->subtype == STRING_SHARED) return;
  char *s = int_make_shared_string_n(v->u.string, svalue_strlen(v), "alist_sort");
  int_free_svalue(v);
  v->type = T_STRING;
  v->subtype = STRING_SHARED;
  v->u.string = s;
}

// Working slots of an operand, prepared for grouping: its own slots with the
// elements moved out when nobody else holds it, else a counted copy.
static svalue_t *take_working_slots(array_t *a) {
  int n = a->size;
  for (int i = n - 1; i >= 0; i--) clear_dead_object(&a->item[i]);
  auto *w = static_cast<svalue_t *>(malloc(sizeof(svalue_t) * n));
  if (!w) fatal("Out of memory.\n");
  if (a->ref <= 1) {
    memcpy(w, a->item, sizeof(svalue_t) * n);
    for (int i = 0; i < n; i++) a->item[i] = {T_INVALID, 0, {0}};
  } else {
    for (int i = 0; i < n; i++) assign_svalue_no_free(&w[i], &a->item[i]);
  }
  for (int i = 0; i < n; i++) share_string(&w[i]);
  return w;
}

// Releases what a run of n slots still holds (emptied slots are T_INVALID),
// then the run.
static void free_slots(svalue_t *w, int n) {
  for (int i = 0; i < n; i++) int_free_svalue(&w[i]);
  free(w);
}

// A run of slots released on every way out, errors included.
struct SlotGuard {
  svalue_t *w;
  int n;
  ~SlotGuard() {
    if (w) free_slots(w, n);
  }
};

// ---- Min-heap in the grouping order ---------------------------------------------

static void heapify(svalue_t *h, int n) {
  for (int k = 1; k < n; k++) {
    for (int i = k; i > 0;) {
      int parent = (i - 1) / 2;
      if (alist_cmp(&h[i], &h[parent]) >= 0) break;
      svalue_t t = h[i];
      h[i] = h[parent];
      h[parent] = t;
      i = parent;
    }
  }
}

// Takes the smallest value out of the heap: the hole walks down, filled each
// time by the smaller child (the left one on a tie), and ends as an empty
// (T_INVALID) leaf.  An empty slot has only empty slots below it.
static svalue_t heap_take(svalue_t *h, int n) {
  svalue_t top = h[0];
  int i = 0;
  for (;;) {
    int l = 2 * i + 1, r = l + 1;
    bool has_l = l < n && h[l].type != T_INVALID;
    bool has_r = r < n && h[r].type != T_INVALID;
    if (!has_l && !has_r) break;
    int c = !has_r ? l : !has_l ? r : (alist_cmp(&h[r], &h[l]) < 0 ? r : l);
    h[i] = h[c];
    i = c;
  }
  h[i] = {T_INVALID, 0, {0}};
  return top;
}

svalue_t *alist_sort(array_t *inlist) {
  int n = inlist->size;
  if (n == 0) return nullptr;
  svalue_t *w = take_working_slots(inlist);
  heapify(w, n);
  auto *out = static_cast<svalue_t *>(malloc(sizeof(svalue_t) * n));
  if (!out) fatal("Out of memory.\n");
  for (int i = 0; i < n; i++) out[i] = heap_take(w, n);
  free(w);
  return out;
}

// Whether v is among the n slots of the sorted run, by bisection.
static bool in_sorted(const svalue_t *run, int n, const svalue_t *v) {
  int lo = 0, hi = n;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    int c = alist_cmp(&run[mid], v);
    if (c == 0) return true;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return false;
}

// Gives a block filled with `kept` values its final size, or the_null_array.
static array_t *finish_result(array_t *res, int kept) {
  if (kept == 0) {
    resize_array(res, 0);
    return &the_null_array;
  }
  if (kept != res->size) res = resize_array(res, kept);
  res->ref = 1;
  return res;
}

// The caller's reference to a as a result of its own: a itself when nobody
// else holds it, else a copy (a losing the caller's reference).
static array_t *own_or_copy(array_t *a) {
  if (a->ref < 2) return a;
  array_t *c = copy_array(a);
  a->ref--;
  return c;
}

// ---- Operators ---------------------------------------------------------------------

array_t *add_array(array_t *p, array_t *r) {
  if (p->size == 0) {
    free_array(p);
    return own_or_copy(r);
  }
  if (r->size == 0) {
    free_array(r);
    return own_or_copy(p);
  }
  int64_t total = static_cast<int64_t>(p->size) + r->size;
  if (total > max_array_size()) error("result of array addition is greater than maximum array size.\n");
  int psize = p->size;

  if (p == r && p->ref == 2) {
    p->ref = 1;
    p = resize_array(p, static_cast<unsigned>(total));
    p->ref = 1;
    for (int i = psize - 1; i >= 0; i--) assign_svalue_no_free(&p->item[psize + i], &p->item[i]);
    return p;
  }

  array_t *res;
  if (p->ref == 1) {
    res = resize_array(p, static_cast<unsigned>(total));
    res->ref = 1;
  } else {
    res = int_allocate_empty_array(static_cast<unsigned>(total));
    for (int i = 0; i < psize; i++) assign_svalue_no_free(&res->item[i], &p->item[i]);
    p->ref--;
  }
  if (r->ref == 1) {
    memcpy(&res->item[psize], r->item, sizeof(svalue_t) * r->size);
    for (int i = 0; i < r->size; i++) r->item[i] = {T_INVALID, 0, {0}};
    free_empty_array(r);
  } else {
    for (int i = 0; i < r->size; i++) assign_svalue_no_free(&res->item[psize + i], &r->item[i]);
    r->ref--;
  }
  return res;
}

array_t *subtract_array(array_t *minuend, array_t *subtrahend) {
  if (subtrahend->size == 0) {
    free_array(subtrahend);
    return own_or_copy(minuend);
  }
  if (minuend->size == 0) {
    free_array(subtrahend);
    return &the_null_array;
  }
  int n = subtrahend->size;
  SlotGuard run{alist_sort(subtrahend), n};
  array_t *res = int_allocate_empty_array(minuend->size);
  int kept = 0;
  for (int i = 0; i < minuend->size; i++) {
    svalue_t *v = &minuend->item[i];
    clear_dead_object(v);
    svalue_t probe = *v;
    if (v->type == T_STRING && v->subtype != STRING_SHARED) {
      const char *s = findstring(v->u.string, svalue_strlen(v));
      // A text nobody shared cannot be in the subtrahend's shared strings.
      if (s) {
        probe.subtype = STRING_SHARED;
        probe.u.string = const_cast<char *>(s);
      }
      if (!s || !in_sorted(run.w, n, &probe)) assign_svalue_no_free(&res->item[kept++], v);
      continue;
    }
    if (!in_sorted(run.w, n, &probe)) assign_svalue_no_free(&res->item[kept++], v);
  }
  free_array(subtrahend);
  free_array(minuend);
  return finish_result(res, kept);
}

array_t *intersect_array(array_t *a1, array_t *a2) {
  if (a1->size == 0 || a2->size == 0) {
    free_array(a1);
    free_array(a2);
    return &the_null_array;
  }
  int n1 = a1->size, n2 = a2->size;
  SlotGuard run{alist_sort(a1), n1};
  SlotGuard heap{take_working_slots(a2), n2};
  heapify(heap.w, n2);
  array_t *res = int_allocate_empty_array(n2);
  int kept = 0, pos = 0;
  for (int left = n2; left > 0; left--) {
    svalue_t x = heap_take(heap.w, n2);
    while (pos < n1 && alist_cmp(&run.w[pos], &x) < 0) pos++;
    if (pos < n1 && alist_cmp(&run.w[pos], &x) == 0) {
      res->item[kept++] = x;
    } else {
      int_free_svalue(&x);
      if (pos == n1) break;  // the rest of the heap is released with it
    }
  }
  free_array(a1);
  free_array(a2);
  return finish_result(res, kept);
}

array_t *union_array(array_t *a1, array_t *a2) {
  if (a1->size == 0) {
    free_array(a1);
    return own_or_copy(a2);
  }
  if (a2->size == 0 || a1 == a2) {
    free_array(a2);
    return own_or_copy(a1);
  }
  int64_t total = static_cast<int64_t>(a1->size) + a2->size;
  if (total > max_array_size()) error("result of array union could be greater than maximum array size.\n");
  int n1 = a1->size, n2 = a2->size;
  array_t *res = int_allocate_empty_array(static_cast<unsigned>(total));
  for (int i = 0; i < n1; i++) assign_svalue_no_free(&res->item[i], &a1->item[i]);
  int filled = n1;
  // The copies above hold their own references, so a1 may be emptied by the
  // sort and a2 by the heap.
  SlotGuard run{alist_sort(a1), n1};
  SlotGuard heap{take_working_slots(a2), n2};
  heapify(heap.w, n2);
  int pos = 0;
  for (int left = n2; left > 0; left--) {
    svalue_t x = heap_take(heap.w, n2);
    while (pos < n1 && alist_cmp(&run.w[pos], &x) < 0) pos++;
    if (pos == n1 || alist_cmp(&run.w[pos], &x) != 0)
      res->item[filled++] = x;
    else
      int_free_svalue(&x);
  }
  free_array(a1);
  free_array(a2);
  return finish_result(res, filled);
}

// ---- Equality and sort orders --------------------------------------------------------

int sameval(const svalue_t *a, const svalue_t *b) {
  if (a->type != b->type) return 0;
  switch (a->type) {
    case T_NUMBER:
    case T_ARRAY:
    case T_OBJECT:
    case T_MAPPING:
    case T_FUNCTION:
    case T_BUFFER:
    case T_CLASS:
      return a->u.number == b->u.number;
    case T_STRING:
      return string_values_equal(a, b);
    case T_REAL:
      return a->u.real == b->u.real;
    default:
      return 0;
  }
}

template <class T>
static inline int three_way(T a, T b) {
  return a > b ? 1 : (a < b ? -1 : 0);
}

static int builtin_cmp(const svalue_t *a, const svalue_t *b) {
  uint16_t ta = a->type, tb = b->type;
  if (ta == T_NUMBER && tb == T_NUMBER) return three_way(a->u.number, b->u.number);
  if (ta == T_STRING && tb == T_STRING) return compare_string_values(a, b);
  if (ta == T_REAL && tb == T_REAL) return three_way(a->u.real, b->u.real);
  if (ta == T_ARRAY && tb == T_ARRAY) {
    if (a->u.arr->size == 0 || b->u.arr->size == 0)
      error("Illegal to have empty array in array for sort_array()\n");
    const svalue_t *x = &a->u.arr->item[0], *y = &b->u.arr->item[0];
    if (x->type == T_NUMBER && y->type == T_NUMBER) return three_way(x->u.number, y->u.number);
    if (x->type == T_STRING && y->type == T_STRING) return compare_string_values(x, y);
    if (x->type == T_REAL && y->type == T_REAL) return three_way(x->u.real, y->u.real);
    error("sort_array() cannot handle arrays of arrays whose 1st elems\naren't strings/ints/floats\n");
  }
  error("built-in sort_array() can only handle homogeneous arrays of strings/ints/floats/arrays\n");
}

int builtin_sort_array_cmp_fwd(const void *a, const void *b) {
  return builtin_cmp(static_cast<const svalue_t *>(a), static_cast<const svalue_t *>(b));
}

int builtin_sort_array_cmp_rev(const void *a, const void *b) {
  return builtin_cmp(static_cast<const svalue_t *>(b), static_cast<const svalue_t *>(a));
}

int sort_array_cmp(const void *a, const void *b) {
  check_stack(2);
  assign_svalue_no_free(++sp, static_cast<const svalue_t *>(a));
  assign_svalue_no_free(++sp, static_cast<const svalue_t *>(b));
  svalue_t *r = call_efun_callback(sort_array_ftc, 2);
  if (!r || r->type != T_NUMBER) return 0;
  return r->u.number > 0 ? 1 : (r->u.number < 0 ? -1 : 0);
}

// ---- Sorting ------------------------------------------------------------------------

void qSort(void *base, int left, int right, int size, int limit, int (*cmp)(const void *, const void *)) {
  auto *v = static_cast<char *>(base);
  auto slot = [&](int i) { return v + static_cast<size_t>(i) * size; };
  // A slot is at most a few words; exchanged whole through a buffer.
  char tmp[64];
  auto swap = [&](int i, int j) {
    if (i == j) return;
    memcpy(tmp, slot(i), size);
    memcpy(slot(i), slot(j), size);
    memcpy(slot(j), tmp, size);
  };
  if (size > static_cast<int>(sizeof(tmp))) fatal("qSort: slot too large.\n");
  while (left < right && right <= limit) {
    swap(left, (left + right) / 2);
    int last = left;
    // A pass over the part; the values are only ever exchanged, so an error
    // between two comparisons leaves each of them in some slot once.
    check_eval_limit();
    for (int i = left + 1; i <= right; i++) {
      if (cmp(slot(i), slot(left)) == -1) swap(++last, i);
    }
    swap(left, last);
    // Recursing into the smaller part keeps the native depth logarithmic
    // whatever a callback answers; the parts are disjoint, so the order in
    // which they are sorted does not change the result.
    if (last - left < right - last) {
      qSort(base, left, last - 1, size, limit, cmp);
      left = last + 1;
    } else {
      qSort(base, last + 1, right, size, limit, cmp);
      right = last - 1;
    }
  }
}

void sort_svalues(svalue_t *v, int n, int (*cmp)(const void *, const void *)) {
  if (n < 2) return;
  // Merge sort of an order of positions; the values move only at the end.
  std::vector<int> order(n), tmp(n);
  for (int i = 0; i < n; i++) order[i] = i;
  for (int width = 1; width < n; width *= 2) {
    for (int lo = 0; lo < n; lo += 2 * width) {
      check_eval_limit();
      int mid = lo + width < n ? lo + width : n;
      int hi = lo + 2 * width < n ? lo + 2 * width : n;
      int i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = cmp(&v[order[j]], &v[order[i]]) < 0 ? order[j++] : order[i++];
      while (i < mid) tmp[k++] = order[i++];
      while (j < hi) tmp[k++] = order[j++];
    }
    order.swap(tmp);
  }
  std::vector<svalue_t> sorted(n);
  for (int i = 0; i < n; i++) sorted[i] = v[order[i]];
  memcpy(v, sorted.data(), sizeof(svalue_t) * n);
}
