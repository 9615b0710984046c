// Mapping insert, lookup and delete with integer and string keys.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/svalue.h"

namespace {

// Each benchmark calls this first, and the static flag lets only the first call do the work. The
// mapping limit of 2,000,000 leaves room for the largest case below, 1,000,000 keys.
void setup_runtime() {
  static bool done = false;
  if (done) return;
  done = true;
  CONFIG_INT(CFG_HASH_TABLE_SIZE) = 1 << 20;
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 200000;
  CONFIG_INT(CFG_MAX_MAPPING_SIZE) = 2000000;
  CONFIG_INT(CFG_MAX_ARRAY_SIZE) = 2000000;
  init_strings();
}

// n keys of one kind; string keys are shared strings held by the vector.
std::vector<svalue_t> make_keys(int n, bool strings) {
  std::vector<svalue_t> keys(n);
  for (int i = 0; i < n; i++) {
    if (strings) {
      char text[32];
      snprintf(text, sizeof text, "key-%d", i);
      keys[i] = svalue_t{T_STRING, STRING_SHARED, {0}};
      keys[i].u.string = make_shared_string(text);
    } else {
      keys[i] = svalue_t{T_NUMBER, 0, {0}};
      // The factor spreads the keys but keeps them distinct: 0, 2654435761, 5308871522 and so on.
      // The largest product, for i = 999,999, is about 2.65e15 and fits in 64 bits.
      keys[i].u.number = static_cast<LPC_INT>(i) * 0x9E3779B1LL;  // scattered
    }
  }
  return keys;
}

// The keys cannot be used after this, so the callers do it last, once the mapping is freed.
void release_keys(std::vector<svalue_t> &keys) {
  for (auto &k : keys) int_free_svalue(&k);
}

// The mapping starts at size 0, so its growth is part of the cost of filling it. Only the type of
// each value slot is set here. The caller must free the result.
mapping_t *filled_mapping(std::vector<svalue_t> &keys) {
  mapping_t *m = allocate_mapping(0);
  for (auto &k : keys) find_for_insert(m, &k, 0)->type = T_NUMBER;
  return m;
}

void BM_Insert(benchmark::State &state, bool strings) {
  setup_runtime();
  int n = static_cast<int>(state.range(0));
  auto keys = make_keys(n, strings);
  for (auto _ : state) {
    mapping_t *m = filled_mapping(keys);
    // Freeing stays off the clock. Each round needs a new mapping, since a second fill of the same
    // one would find its keys already there.
    state.PauseTiming();
    free_mapping(m);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  release_keys(keys);
}

void BM_Lookup(benchmark::State &state, bool strings) {
  setup_runtime();
  int n = static_cast<int>(state.range(0));
  auto keys = make_keys(n, strings);
  mapping_t *m = filled_mapping(keys);
  for (auto _ : state) {
    // Every key is present, so this measures hits only. DoNotOptimize keeps the compiler from
    // dropping a lookup whose result is unused.
    for (auto &k : keys) benchmark::DoNotOptimize(find_in_mapping(m, &k));
  }
  state.SetItemsProcessed(state.iterations() * n);
  free_mapping(m);
  release_keys(keys);
}

void BM_Delete(benchmark::State &state, bool strings) {
  setup_runtime();
  int n = static_cast<int>(state.range(0));
  auto keys = make_keys(n, strings);
  for (auto _ : state) {
    // The deletes below empty the mapping, so each round refills it with the clock stopped.
    state.PauseTiming();
    mapping_t *m = filled_mapping(keys);
    state.ResumeTiming();
    for (auto &k : keys) mapping_delete(m, &k);
    state.PauseTiming();
    free_mapping(m);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  release_keys(keys);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Insert, int, false)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Insert, string, true)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lookup, int, false)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lookup, string, true)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Delete, int, false)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Delete, string, true)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
