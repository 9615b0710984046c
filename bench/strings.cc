// Shared-string interning, lookup and release; UTF-8 validation, width and
// cluster counting over 1 MiB of mixed text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/strutils.h"

namespace {

// Gives each string benchmark an empty table of the same size, whatever ran before it.
void start_table() {
  deinit_strings();
  CONFIG_INT(CFG_HASH_TABLE_SIZE) = 65536;
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 1 << 30;
  init_strings();
}

std::vector<std::string> names(int n) {
  std::vector<std::string> v;
  v.reserve(n);
  // The texts share a long prefix and differ only in the number: 0, 7919, 15838 and so on. For the
  // largest n used, 50000, the last product is 395,942,081, which fits in an int; above about
  // 271,000 names it would overflow.
  for (int i = 0; i < n; i++) v.push_back("/std/room/name_" + std::to_string(i * 7919));
  return v;
}

// Making a text shared that is not yet in the table, and releasing it.
void BM_InternAndRelease(benchmark::State &state) {
  start_table();
  auto texts = names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (auto &t : texts) benchmark::DoNotOptimize(make_shared_string(t.c_str()));
    // The pointers from the first loop were not kept, so findstring fetches each one again. The
    // figure therefore covers one intern, one lookup and one release per text.
    for (auto &t : texts) free_string(findstring(t.c_str()));
  }
  state.SetItemsProcessed(state.iterations() * texts.size());
  deinit_strings();
}
BENCHMARK(BM_InternAndRelease)->Arg(1000)->Arg(50000);

// Making an already shared text shared again (a reference) and releasing it.
void BM_ReferenceExisting(benchmark::State &state) {
  start_table();
  auto texts = names(static_cast<int>(state.range(0)));
  // These references keep every text in the table during the timing, so the free_string in the
  // loop never releases the last one.
  std::vector<char *> held;
  for (auto &t : texts) held.push_back(make_shared_string(t.c_str()));
  for (auto _ : state) {
    for (auto &t : texts) free_string(make_shared_string(t.c_str()));
  }
  state.SetItemsProcessed(state.iterations() * texts.size());
  // The held references are given back before the table itself is taken down.
  for (char *s : held) free_string(s);
  deinit_strings();
}
BENCHMARK(BM_ReferenceExisting)->Arg(1000)->Arg(50000);

// findstring hits and misses.
void BM_Lookup(benchmark::State &state) {
  start_table();
  auto texts = names(20000);
  std::vector<char *> held;
  // Only the even positions are interned, 10,000 of the 20,000 texts, so hits and misses alternate
  // in the timed loop.
  for (size_t i = 0; i < texts.size(); i += 2) held.push_back(make_shared_string(texts[i].c_str()));
  for (auto _ : state) {
    for (auto &t : texts) benchmark::DoNotOptimize(findstring(t.c_str()));
  }
  state.SetItemsProcessed(state.iterations() * texts.size());
  for (char *s : held) free_string(s);
  deinit_strings();
}
BENCHMARK(BM_Lookup);

// 1 MiB of ASCII, accented Latin, CJK, combining marks, emoji sequences and
// colour codes.
const std::string &mixed_text() {
  // Built once, on the first call. The benchmarks make that call ahead of their loops, so the
  // building is not timed.
  static std::string text = [] {
    const char *pieces[] = {"The quick brown fox ", "caf\xc3\xa9 na\xc3\xafve ", "\xe4\xb8\xad\xe6\x96\x87 ",
                            "e\xcc\x81 ", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 ", "\x1b[1;31mred\x1b[0m ",
                            "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd\n"};
    std::string t;
    // Whole pieces are added, so the text never ends inside a UTF-8 sequence. One cycle of the
    // seven is 80 bytes: 13,107 cycles give 1,048,560, and one more 20-byte piece ends the loop at
    // 1,048,580, just over 1 MiB.
    for (size_t i = 0; t.size() < (1 << 20); i++) t += pieces[i % 7];
    return t;
  }();
  return text;
}

void BM_Utf8Validate(benchmark::State &state) {
  const std::string &t = mixed_text();
  for (auto _ : state) benchmark::DoNotOptimize(u8_validate(t.data(), t.size()));
  state.SetBytesProcessed(state.iterations() * t.size());
}
BENCHMARK(BM_Utf8Validate);

void BM_Utf8Width(benchmark::State &state) {
  // Set here because this benchmark does not call start_table().
  CONFIG_INT(CFG_SPRINTF_ADD_JUSTIFIED_IGNORE_ANSI) = 1;
  const std::string &t = mixed_text();
  for (auto _ : state) benchmark::DoNotOptimize(u8_width(t.data(), static_cast<int>(t.size())));
  state.SetBytesProcessed(state.iterations() * t.size());
}
BENCHMARK(BM_Utf8Width);

// Several pieces hold clusters of more than one code point: "e" with its combining accent, the two
// emoji joined by U+200D, and the thumb with its skin tone.
void BM_Utf8ClusterCount(benchmark::State &state) {
  const std::string &t = mixed_text();
  for (auto _ : state) benchmark::DoNotOptimize(u8_egc_count(t.data(), static_cast<int>(t.size())));
  state.SetBytesProcessed(state.iterations() * t.size());
}
BENCHMARK(BM_Utf8ClusterCount);

}  // namespace

BENCHMARK_MAIN();
