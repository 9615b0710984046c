// The count of zero-delay call-outs, kept per game tick.
#include "packages/core/zero_delay_count.h"

#include <cstdint>

#include "backend.h"
#include "base/internal/rc.h"
#include "vm/internal/simulate.h"

namespace {

// The counts of the two ticks that work can be queued for: the current one
// and, from its pauses, the next.  A slot by the parity of its tick.
struct tick_count_t {
  uint64_t tick = UINT64_MAX;
  int count = 0;
};
tick_count_t g_counts[2];

}  // namespace

void count_zero_delay_call_out() {
  uint64_t tick = tick_queue_now();
  tick_count_t &slot = g_counts[tick & 1];
  if (slot.tick != tick) {
    slot.tick = tick;
    slot.count = 0;
  }
  if (slot.count > 0 && slot.count >= CONFIG_INT(CFG_CALL_OUT_ZERO_NEST_LEVEL)) {
    error("Nesting call_out(0) level limit exceeded: %d. \n", CONFIG_INT(CFG_CALL_OUT_ZERO_NEST_LEVEL));
  }
  slot.count++;
}
