// The count of zero-delay call-outs, kept per round of work.
#include "packages/core/zero_delay_count.h"

#include <vector>

#include "base/internal/rc.h"
#include "vm/internal/simulate.h"

namespace {

// The counts of the rounds this tick holds, by round from g_first on: the
// tick's own round first, the round of what the loop serves now last, and
// between them the rounds of work the loop served in the tick's pauses that
// has started to run.  Between ticks only the last is held: the next tick's
// own work joins it.  Rounds are numbered in the order they begin (wrapping
// is harmless: only differences from g_first are used).
std::vector<int> g_counts{0};
uint32_t g_first = 1;
uint32_t g_running = 1;
bool g_tick_begun = false;

uint32_t last_round() { return g_first + static_cast<uint32_t>(g_counts.size() - 1); }

bool held(uint32_t round) { return round - g_first < g_counts.size(); }

}  // namespace

uint32_t zero_delay_round() { return g_running; }

void count_zero_delay_call_out() {
  int &count = g_counts[g_running - g_first];
  // The first of a round is always let through.
  if (count > 0 && count >= CONFIG_INT(CFG_CALL_OUT_ZERO_NEST_LEVEL)) {
    error("Nesting call_out(0) level limit exceeded: %d. \n", CONFIG_INT(CFG_CALL_OUT_ZERO_NEST_LEVEL));
  }
  count++;
}

zero_delay_round_scope::zero_delay_round_scope(uint32_t round) : saved_(g_running) {
  if (!held(round)) return;
  // Work the loop served in a pause starts to run in the tick: what the loop
  // serves from now on comes after it.
  if (round == last_round()) g_counts.push_back(0);
  g_running = round;
}

zero_delay_round_scope::~zero_delay_round_scope() { g_running = saved_; }

void zero_delay_tick_runs() {
  if (!g_tick_begun) {
    g_tick_begun = true;
    g_counts.push_back(0);
  }
  g_running = g_first;
}

void zero_delay_tick_pauses() { g_running = last_round(); }

void zero_delay_tick_done() {
  int after = g_counts.back();
  g_first = last_round();
  g_counts.assign(1, after);
  g_running = g_first;
  g_tick_begun = false;
}
