// Building, copying, slicing and releasing arrays.
#include <benchmark/benchmark.h>

#include "base/internal/rc.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/svalue.h"

namespace {

// The largest run here asks for 100000 elements, so the limit must stay above that; each benchmark
// sets it before it allocates.
void setup_runtime() { CONFIG_INT(CFG_MAX_ARRAY_SIZE) = 1000000; }

// The caller owns the returned array and must free it or hand it on.
array_t *numbers(int n) {
  array_t *a = allocate_empty_array(n);
  for (int i = 0; i < n; i++) {
    a->item[i] = svalue_t{T_NUMBER, 0, {0}};
    a->item[i].u.number = i;
  }
  return a;
}

void BM_BuildAndFree(benchmark::State &state) {
  setup_runtime();
  int n = static_cast<int>(state.range(0));
  for (auto _ : state) free_array(numbers(n));
  state.SetItemsProcessed(state.iterations() * n);
}

// Arrays of arrays: element copies take references, release walks them.
void BM_CopyNested(benchmark::State &state) {
  setup_runtime();
  int n = static_cast<int>(state.range(0));
  array_t *outer = allocate_empty_array(n);
  for (int i = 0; i < n; i++) {
    outer->item[i] = svalue_t{T_ARRAY, 0, {0}};
    // The outer slot takes over the reference from numbers(4), so freeing outer at the end also
    // releases the inner arrays.
    outer->item[i].u.arr = numbers(4);
  }
  for (auto _ : state) free_array(copy_array(outer));
  state.SetItemsProcessed(state.iterations() * n);
  free_array(outer);
}

void BM_SliceShared(benchmark::State &state) {
  setup_runtime();
  int n = static_cast<int>(state.range(0));
  array_t *a = numbers(n);
  for (auto _ : state) {
    // Without this increment the first pass would use up the reference that the final
    // free_array(a) releases, and later passes would slice a freed array.
    a->ref++;  // the slice consumes one reference
    free_array(slice_array(a, 1, n - 2));
  }
  state.SetItemsProcessed(state.iterations() * n);
  free_array(a);
}

}  // namespace

BENCHMARK(BM_BuildAndFree)->Arg(16)->Arg(1000)->Arg(100000);
BENCHMARK(BM_CopyNested)->Arg(1000)->Arg(100000);
BENCHMARK(BM_SliceShared)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
