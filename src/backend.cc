// The game-tick queue and the conversion of durations into ticks.
#include "backend.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <vector>

#include "base/internal/log.h"
#include "base/internal/rc.h"

uint64_t g_current_gametick = 0;

// Due tick -> event.  A multimap inserts equal keys after the existing ones,
// which keeps events of one tick in the order they were queued.
static std::multimap<uint64_t, TickEvent *> g_tick_queue;

int time_to_gametick(int64_t msec) {
  double ticks = std::ceil(static_cast<double>(msec) / CONFIG_INT(CFG_GAMETICK_MSEC));
  // NaN (0 / 0) fails both comparisons and lands here too.
  if (!(ticks >= 1 && ticks <= INT32_MAX)) return 1;
  return static_cast<int>(ticks);
}

TickEvent *add_gametick_event(int ticks, TickEvent::callback_type callback) {
  auto *event = new TickEvent(std::move(callback));
  uint64_t due = g_current_gametick + static_cast<uint64_t>(ticks < 0 ? 0 : ticks);
  g_tick_queue.emplace_hint(g_tick_queue.end(), due, event);
  return event;
}

void run_tick_event(TickEvent *event) {
  std::unique_ptr<TickEvent> owner(event);
  if (!event->valid) return;
  // Periodic tasks catch their own LPC errors; anything that still escapes
  // would otherwise unwind into the event library's C frames and end the
  // process, so it is logged and the loop goes on.
  try {
    event->callback();
  } catch (const std::exception &e) {
    debug_message("Uncaught error in a timed event: %s\n", e.what());
  } catch (...) {
    debug_message("Uncaught error in a timed event.\n");
  }
}

void call_tick_events() {
  // Reused across ticks so a tick allocates nothing once the batch has grown.
  static std::vector<TickEvent *> batch;

  while (!g_tick_queue.empty() && g_tick_queue.begin()->first <= g_current_gametick) {
    auto last = g_tick_queue.upper_bound(g_current_gametick);
    for (auto it = g_tick_queue.begin(); it != last; ++it) batch.push_back(it->second);
    g_tick_queue.erase(g_tick_queue.begin(), last);
    // Events that a callback of this batch queues for this tick wait for the
    // next batch of the same tick.
    for (TickEvent *event : batch) run_tick_event(event);
    batch.clear();
  }
  g_current_gametick++;
}

void backend_register_tick_events() {
  // The periodic tasks, in the order their first runs are queued (equal due
  // ticks keep this order, so the reset scan precedes the destructed-object
  // sweep):
  //   heartbeat pass                 0 ticks
  //   reset and clean-up scan        time_to_gametick(300000)
  //   reclaim of destructed objects  time_to_gametick(1800000)
  //   decay of usage statistics      time_to_gametick(3600000)
  //   sweep of destructed objects    time_to_gametick(300000)
  // Each is queued here once its owner exists; each then queues its own
  // next run at the start of every run.
}

void clear_tick_events() {
  int count = 0;
  for (auto &[due, event] : g_tick_queue) {
    delete event;
    count++;
  }
  g_tick_queue.clear();
  debug_message("clear_tick_events: %d leftover events cleared.\n", count);
}
