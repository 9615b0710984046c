// The game-tick queue, the conversion of durations into ticks, and the
// periodic reset and clean-up scan of objects.
#include "backend.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <vector>

#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "packages/mudlib_stats/mudlib_stats.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/destruct.h"
#include "vm/internal/simulate.h"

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

// Whether ob is due for "clean_up" now, with T seconds of idleness asked for.
// An explicit clean-up time that has come is cleared whatever T is.
static bool clean_up_due(object_t *ob, int64_t t) {
  if (ob->next_cleanup > 0) {
    if (static_cast<int64_t>(g_current_gametick) < ob->next_cleanup) return false;
    ob->next_cleanup = 0;
    return t > 0;
  }
  if (t <= 0) return false;
  // Idle ticks, taken as a 32-bit signed count.
  auto idle = static_cast<int32_t>(static_cast<uint32_t>(g_current_gametick - ob->time_of_ref));
  return static_cast<int64_t>(idle) * CONFIG_INT(CFG_GAMETICK_MSEC) >= t * 1000;
}

static void clean_up_object(object_t *ob) {
  // Marked untouched for the call, so the call itself is no reason to reset.
  uint16_t reset_state = ob->flags & O_RESET_STATE;
  ob->flags |= O_RESET_STATE;
  debug_log(DBG_d_flag, "clean up /%s\n", ob->obname);
  push_number((ob->flags & O_CLONE) ? 0 : ob->prog->ref);
  outoftime = 0;
  svalue_t *ret = safe_apply("clean_up", ob, 1, ORIGIN_DRIVER);
  // No function, an error or 0: the object is not asked again.
  if (!ret || (ret->type == T_NUMBER && ret->u.number == 0)) ob->flags &= ~O_WILL_CLEAN_UP;
  ob->flags = static_cast<uint16_t>((ob->flags & ~O_RESET_STATE) | reset_state);
}

void look_for_objects_to_swap() {
  // Queued before any work, so an error in this run never ends the series.
  add_gametick_event(time_to_gametick(300000), look_for_objects_to_swap);

  int64_t t = CONFIG_INT(CFG_TIME_TO_CLEAN_UP);
  if (!obj_list) return;
  // LPC code run here may destruct any object, which moves it out of
  // obj_list: `next` is taken before the calls, and `step_back` is the last
  // object visited, to resume from when `next` turns out destructed.
  object_t *step_back = obj_list;
  object_t *ob = obj_list;
  while (ob) {
    if (ob->flags & O_DESTRUCTED) {
      ob = (step_back->flags & O_DESTRUCTED) ? obj_list : step_back;
      if (!ob || (ob->flags & O_DESTRUCTED)) break;
    }
    object_t *next = ob->next_all;
    bool due = clean_up_due(ob, t);

    if (!CONFIG_INT(CFG_NO_RESETS) && !CONFIG_INT(CFG_LAZY_RESETS) &&
        (ob->flags & O_WILL_RESET) && !(ob->flags & O_RESET_STATE) &&
        static_cast<int64_t>(g_current_gametick) >= ob->next_reset) {
      debug_log(DBG_d_flag, "RESET /%s\n", ob->obname);
      reset_object(ob);
      if (ob->flags & O_DESTRUCTED) {
        ob = next;
        continue;
      }
    }
    if (due && (ob->flags & O_WILL_CLEAN_UP)) clean_up_object(ob);

    step_back = ob;
    ob = next;
  }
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
  // Each queues its own next run at the start of every run.  The heartbeat
  // and reclaim are queued here once their owners exist.
  add_gametick_event(time_to_gametick(300000), look_for_objects_to_swap);
  add_gametick_event(time_to_gametick(3600000), mudlib_stats_decay);
  add_gametick_event(time_to_gametick(300000), call_remove_destructed_objects);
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
