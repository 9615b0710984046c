// The line editor on big buffers: the LPC indenter over generated source, a
// global substitution over every line and a global move of every line.  Each runs at two sizes a factor 10
// apart, so a step that grows faster than the buffer shows as a time per
// line that grows with it.
#include <benchmark/benchmark.h>

#include <string>

#include "packages/ed/ed_buffer.h"

namespace {

struct quiet_host_t : ed_host_t {
  void send(const char *, size_t) override {}
  bool make_path_absolute(std::string &) override { return false; }
  bool validate_path(std::string &, bool) override { return false; }
  int save_setup(int) override { return 0; }
};

// n lines of LPC in functions of 20 lines, every line flush left.
void fill_lpc(ed_buffer_s *ed, int n) {
  static const char *const body[] = {
      "int f(int x, mapping m) {",
      "int total = 0;",
      "string *names = ({",
      "\"alpha\", \"beta\",",
      "});",
      "for (int i = 0; i < x; i++) {",
      "if (i % 2)",
      "total += i;",
      "else if (m[i])",
      "total -= m[i];",
      "else {",
      "switch (i) {",
      "case 1:",
      "total++;",
      "break;",
      "}",
      "}",
      "}",
      "return total; // done",
      "}",
  };
  ed_feed_line(ed, "a");
  for (int i = 0; i < n; i++) ed_feed_line(ed, body[i % 20]);
  ed_feed_line(ed, ".");
}

void BM_IndentLpc(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    ed_buffer_s *ed = ed_new_buffer(new quiet_host_t);
    fill_lpc(ed, n);
    state.ResumeTiming();
    benchmark::DoNotOptimize(ed_indent_code(ed));
    state.PauseTiming();
    ed_free_buffer(ed);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_IndentLpc)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// "1,$s/a/x/g" and back on n lines of three words each.
void BM_GlobalSubstitution(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  ed_buffer_s *ed = ed_new_buffer(new quiet_host_t);
  ed_feed_line(ed, "a");
  for (int i = 0; i < n; i++) ed_feed_line(ed, "a banana and a cat");
  ed_feed_line(ed, ".");
  bool forward = true;
  for (auto _ : state) {
    ed_feed_line(ed, forward ? "1,$s/a/x/g" : "1,$s/x/a/g");
    forward = !forward;
  }
  state.SetItemsProcessed(state.iterations() * n);
  ed_free_buffer(ed);
}
BENCHMARK(BM_GlobalSubstitution)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// "g/^/m0" on n lines: every line moved to the top in turn, which reverses
// the buffer; each search for the next selected line starts where the last
// one ended.
void BM_GlobalMoveToTop(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  ed_buffer_s *ed = ed_new_buffer(new quiet_host_t);
  ed_feed_line(ed, "a");
  for (int i = 0; i < n; i++) ed_feed_line(ed, "a line of text");
  ed_feed_line(ed, ".");
  for (auto _ : state) ed_feed_line(ed, "g/^/m0");
  state.SetItemsProcessed(state.iterations() * n);
  ed_free_buffer(ed);
}
BENCHMARK(BM_GlobalMoveToTop)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
