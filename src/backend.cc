// The game-tick queue, the conversion of durations into ticks, and the
// periodic reset and clean-up scan of objects.
#include "backend.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <vector>

#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "packages/core/heart_beat.h"
#include "packages/core/replace_program.h"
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

// The batch being run, taken out of the queue, and the first of its events
// not yet started: a shutdown from inside a callback releases the rest.
// Reused across ticks so a tick allocates nothing once the batch has grown.
static std::vector<TickEvent *> g_batch;
static size_t g_batch_next = 0;

void call_tick_events() {
  while (!g_tick_queue.empty() && g_tick_queue.begin()->first <= g_current_gametick) {
    auto last = g_tick_queue.upper_bound(g_current_gametick);
    for (auto it = g_tick_queue.begin(); it != last; ++it) g_batch.push_back(it->second);
    g_tick_queue.erase(g_tick_queue.begin(), last);
    // Events that a callback of this batch queues for this tick wait for the
    // next batch of the same tick.
    for (g_batch_next = 0; g_batch_next < g_batch.size();) run_tick_event(g_batch[g_batch_next++]);
    g_batch.clear();
    g_batch_next = 0;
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
  // Each queues its own next run at the start of every run.
  add_gametick_event(0, call_heart_beat);
  add_gametick_event(time_to_gametick(300000), look_for_objects_to_swap);
  add_gametick_event(time_to_gametick(1800000), [] { reclaim_objects(true); });
  add_gametick_event(time_to_gametick(3600000), mudlib_stats_decay);
  add_gametick_event(time_to_gametick(300000), call_remove_destructed_objects);
}

void clear_tick_events() {
  int count = 0;
  for (size_t i = g_batch_next; i < g_batch.size(); i++) {
    delete g_batch[i];
    count++;
  }
  g_batch.resize(g_batch_next);
  for (auto &[due, event] : g_tick_queue) {
    delete event;
    count++;
  }
  g_tick_queue.clear();
  debug_message("clear_tick_events: %d leftover events cleared.\n", count);
}

// ---- load averages ------------------------------------------------------------------

namespace {

// Commands per second and compiled lines per second, decayed averages.
double load_av = 0.0;
double compile_av = 0.0;

// exp(-k / 900) for gaps of k = 0 .. 4 seconds.
const double CONSTS[5] = {1.0, 0.99888950, 0.99778024, 0.99667221, 0.99556541};

// One decayed average with the events counted since its last update.
struct decayed_average {
  double *average;
  int64_t acc = 0;        // events since last_time
  int64_t last_time = 0;  // second of the last update, 0 before the first

  void count(int64_t n) {
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    acc += n;
    if (now == last_time) return;
    int64_t dt = now - last_time;
    // A wall clock set back gives no interval to average over: the events
    // wait for the next update.
    if (dt < 0) {
      last_time = now;
      return;
    }
    double f = dt <= 4 ? CONSTS[dt] : std::exp(-static_cast<double>(dt) / 900);
    *average = f * *average + static_cast<double>(acc) * (1 - f) / static_cast<double>(dt);
    last_time = now;
    acc = 0;
  }
};

decayed_average load_counter{&load_av};
decayed_average compile_counter{&compile_av};

}  // namespace

void update_load_av() { load_counter.count(1); }

void update_compile_av(int lines) { compile_counter.count(lines); }

const char *query_load_av() {
  static char buff[100];
  std::snprintf(buff, sizeof buff, "%.2f cmds/s, %.2f comp lines/s", load_av, compile_av);
  return buff;
}
