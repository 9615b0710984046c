// The game-tick queue, the conversion of durations into ticks, and the
// periodic reset and clean-up scan of objects.
#include "backend.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <vector>

#include "base/internal/checked_int.h"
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
#include "vm/internal/eval_limit.h"
#include "vm/internal/shutdown.h"
#include "vm/internal/simulate.h"

uint64_t g_current_gametick = 0;
bool g_tick_paused = false;

namespace {

// Set while call_tick_events_for runs a tick's work (not in its pauses).
bool g_tick_running = false;

// The tick queue is a wheel of rings, one per tick of the next kWheelSlots
// ticks from g_wheel_base, where queueing and running a node are constant
// time; nodes due later wait in a heap ordered by (due, seq) and move into
// their ring when their tick comes within reach of the wheel.  A ring holds
// one due tick's nodes in queue order (a node of an overdue tick waits in the
// base's ring).
constexpr uint64_t kWheelSlots = 1024;  // a power of two

tick_node_t g_slots[kWheelSlots];  // ring heads; empty rings point at themselves
uint64_t g_wheel_base = 0;  // the earliest tick the rings hold; <= the next tick to run
size_t g_in_rings = 0;      // nodes in the rings and in the running batch
uint64_t g_next_seq = 0;
std::vector<tick_node_t *> g_far;  // binary heap on (due, seq)

// The batch being run: the ring of one tick, taken out of the wheel, so that
// nodes queued for the same tick by its callbacks run after it, and a
// shutdown from inside a callback can discard the rest.
tick_node_t g_batch;

// Nodes queued while the current tick is paused, in the order queued; they
// join the queue when the tick is done, after everything its own work
// queued.  Marked by kHeld in heap_index (not counted in g_in_rings).
tick_node_t g_held;
constexpr size_t kHeld = SIZE_MAX - 1;

// Before any event can be queued: nothing runs tick work during static
// initialisation.
[[maybe_unused]] const bool g_rings_ready = [] {
  for (tick_node_t &head : g_slots) head.prev = head.next = &head;
  g_batch.prev = g_batch.next = &g_batch;
  g_held.prev = g_held.next = &g_held;
  return true;
}();

bool ring_empty(const tick_node_t &head) { return head.next == &head; }

void ring_append(tick_node_t &head, tick_node_t *node) {
  node->prev = head.prev;
  node->next = &head;
  head.prev->next = node;
  head.prev = node;
}

void ring_unlink(tick_node_t *node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->prev = node->next = nullptr;
}

bool far_before(const tick_node_t *a, const tick_node_t *b) {
  return a->due != b->due ? a->due < b->due : a->seq < b->seq;
}

void far_place(size_t i, tick_node_t *node) {
  g_far[i] = node;
  node->heap_index = i;
}

void far_sift_up(size_t i, tick_node_t *node) {
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (!far_before(node, g_far[parent])) break;
    far_place(i, g_far[parent]);
    i = parent;
  }
  far_place(i, node);
}

void far_sift_down(size_t i, tick_node_t *node) {
  size_t n = g_far.size();
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && far_before(g_far[child + 1], g_far[child])) child++;
    if (!far_before(g_far[child], node)) break;
    far_place(i, g_far[child]);
    i = child;
  }
  far_place(i, node);
}

// Out of line: queueing into the wheel, the common case, then needs no
// saved registers.
[[gnu::noinline]] void far_add(tick_node_t *node) {
  g_far.push_back(node);
  far_sift_up(g_far.size() - 1, node);
}

void far_erase(tick_node_t *node) {
  size_t i = node->heap_index;
  node->heap_index = SIZE_MAX;
  tick_node_t *last = g_far.back();
  g_far.pop_back();
  if (last == node) return;
  if (i > 0 && far_before(last, g_far[(i - 1) / 2])) {
    far_sift_up(i, last);
  } else {
    far_sift_down(i, last);
  }
}

void link_in_wheel(tick_node_t *node) {
  uint64_t at = node->due < g_wheel_base ? g_wheel_base : node->due;
  ring_append(g_slots[at & (kWheelSlots - 1)], node);
  g_in_rings++;
}

// Moves the wheel's base to tick `to` (> g_wheel_base); the rings of the
// ticks passed over are empty.  Far nodes now within reach join their rings.
void advance_wheel(uint64_t to) {
  g_wheel_base = to;
  while (!g_far.empty() && g_far[0]->due < g_wheel_base + kWheelSlots) {
    tick_node_t *node = g_far[0];
    far_erase(node);
    link_in_wheel(node);
  }
}

// Runs node's work; an error that escapes it is logged, not passed on.
void fire_node(tick_node_t *node) {
  // Periodic tasks catch their own LPC errors; anything that still escapes
  // would otherwise unwind into the event library's C frames and end the
  // process, so it is logged and the loop goes on.
  try {
    node->fire(node);
  } catch (...) {
    log_escaped_timed_error();
  }
}

// How long one call of call_tick_events_for may go on starting batches.
// The clock is read only at the start and where a batch ends with more of
// the tick left, so a tick of one batch costs one reading.
class tick_slice_t {
 public:
  explicit tick_slice_t(std::chrono::nanoseconds length)
      : length_(length), start_(bounded() ? std::chrono::steady_clock::now() : time_point{}) {}
  bool over() const { return bounded() && std::chrono::steady_clock::now() - start_ >= length_; }

 private:
  using time_point = std::chrono::steady_clock::time_point;
  bool bounded() const { return length_ != std::chrono::nanoseconds::max(); }
  std::chrono::nanoseconds length_;
  time_point start_;
};

// Runs the ring of tick g_wheel_base batch by batch until it stays empty;
// false when it stopped at the end of a batch because the slice was over,
// with the rest of the ring still queued.
bool run_base_ring(const tick_slice_t &slice) {
  tick_node_t &head = g_slots[g_wheel_base & (kWheelSlots - 1)];
  while (!ring_empty(head)) {
    // The whole ring becomes the batch.
    g_batch.next = head.next;
    g_batch.prev = head.prev;
    g_batch.next->prev = &g_batch;
    g_batch.prev->next = &g_batch;
    head.next = head.prev = &head;
    while (!ring_empty(g_batch)) {
      // Once a stop is asked the rest of the batch waits there for the
      // shutdown, which discards it.
      if (stop_asked()) return false;
      tick_node_t *node = g_batch.next;
      ring_unlink(node);
      g_in_rings--;
      fire_node(node);
    }
    if (!ring_empty(head) && slice.over()) return false;
  }
  return true;
}

void run_tick_event_node(tick_node_t *node) { run_tick_event(static_cast<TickEvent *>(node)); }
void delete_tick_event_node(tick_node_t *node) { delete static_cast<TickEvent *>(node); }

// Out of line: only the loop's work in a pause comes here.
[[gnu::noinline]] void hold_until_tick_done(tick_node_t *node, uint64_t due) {
  node->due = due;
  node->heap_index = kHeld;
  ring_append(g_held, node);
}

// The nodes held in the tick's pauses join the queue, in the order held.
void queue_held() {
  while (!ring_empty(g_held)) {
    tick_node_t *node = g_held.next;
    ring_unlink(node);
    node->heap_index = SIZE_MAX;
    tick_queue_add(node, node->due);
  }
}

}  // namespace

TickEvent::TickEvent(callback_type cb) : callback(std::move(cb)) {
  fire = run_tick_event_node;
  discard = delete_tick_event_node;
}

int time_to_gametick(int64_t msec) {
  double ticks = std::ceil(static_cast<double>(msec) / CONFIG_INT(CFG_GAMETICK_MSEC));
  // NaN (0 / 0) fails both comparisons and lands here too.
  if (!(ticks >= 1 && ticks <= INT32_MAX)) return 1;
  return static_cast<int>(ticks);
}

void tick_queue_add(tick_node_t *node, uint64_t due) {
  if (g_tick_paused) {
    hold_until_tick_done(node, due);
    return;
  }
  // An empty queue starts again from the current tick, wherever the tick
  // counter was set.
  if (g_in_rings == 0 && g_far.empty()) g_wheel_base = g_current_gametick;
  node->due = due;
  node->seq = g_next_seq++;
  if (due < g_wheel_base || due - g_wheel_base < kWheelSlots) {
    link_in_wheel(node);
  } else {
    far_add(node);
  }
}

void tick_queue_remove(tick_node_t *node) {
  if (node->prev) {
    ring_unlink(node);
    if (node->heap_index == kHeld) {
      node->heap_index = SIZE_MAX;
    } else {
      g_in_rings--;
    }
  } else if (node->heap_index != SIZE_MAX) {
    far_erase(node);
  }
}

TickEvent *add_gametick_event(int ticks, TickEvent::callback_type callback) {
  auto *event = new TickEvent(std::move(callback));
  tick_queue_add(event, tick_queue_now() + static_cast<uint64_t>(ticks < 0 ? 0 : ticks));
  return event;
}

TickEvent *add_next_tick_event(TickEvent::callback_type callback) {
  return add_gametick_event(g_tick_running ? 1 : 0, std::move(callback));
}

void run_tick_event(TickEvent *event) {
  std::unique_ptr<TickEvent> owner(event);
  if (!event->valid) return;
  try {
    event->callback();
  } catch (...) {
    log_escaped_timed_error();
  }
}

void log_escaped_timed_error() {
  try {
    throw;
  } catch (const std::exception &e) {
    debug_message("Uncaught error in a timed event: %s\n", e.what());
  } catch (...) {
    debug_message("Uncaught error in a timed event.\n");
  }
}

void call_tick_events() { call_tick_events_for(std::chrono::nanoseconds::max()); }

bool call_tick_events_for(std::chrono::nanoseconds slice_length) {
  // Nothing more begins, and a batch cut short by the stop stays whole.
  if (stop_asked()) return false;
  tick_slice_t slice(slice_length);
  g_tick_paused = false;
  g_tick_running = true;
  if (g_in_rings == 0 && g_far.empty()) g_wheel_base = g_current_gametick;
  // Every tick up to the current one, in order: normally just the current
  // one, more when the counter was moved on while nodes were queued.  A
  // call that stops early leaves the wheel where it is, so the next one
  // goes on from the same ring.
  while (g_wheel_base <= g_current_gametick) {
    if (!run_base_ring(slice)) {
      g_tick_running = false;
      g_tick_paused = true;
      return false;
    }
    if (g_wheel_base == g_current_gametick) break;
    // With the rings empty, skip straight to the current tick.
    advance_wheel(g_in_rings ? g_wheel_base + 1 : g_current_gametick);
  }
  g_tick_running = false;
  g_current_gametick++;
  if (g_wheel_base < g_current_gametick) advance_wheel(g_current_gametick);
  queue_held();
  return true;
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
  return saturating_mul(idle, CONFIG_INT(CFG_GAMETICK_MSEC)) >= saturating_mul(t, 1000);
}

static void clean_up_object(object_t *ob) {
  // Marked untouched for the call, so the call itself is no reason to reset.
  uint16_t reset_state = ob->flags & O_RESET_STATE;
  ob->flags |= O_RESET_STATE;
  debug_log(DBG_d_flag, "clean up /%s\n", logged_text(ob->obname).c_str());
  push_number((ob->flags & O_CLONE) ? 0 : ob->prog->ref);
  svalue_t *ret;
  {
    eval_reentry_t reentry;
    ret = safe_apply("clean_up", ob, 1, ORIGIN_DRIVER);
  }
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
  // Each reset and clean-up is an evaluation of its own: none begins once
  // a stop is asked.
  while (ob && !stop_asked()) {
    if (ob->flags & O_DESTRUCTED) {
      ob = (step_back->flags & O_DESTRUCTED) ? obj_list : step_back;
      if (!ob || (ob->flags & O_DESTRUCTED)) break;
    }
    object_t *next = ob->next_all;
    bool due = clean_up_due(ob, t);

    if (!CONFIG_INT(CFG_NO_RESETS) && !CONFIG_INT(CFG_LAZY_RESETS) &&
        (ob->flags & O_WILL_RESET) && !(ob->flags & O_RESET_STATE) &&
        static_cast<int64_t>(g_current_gametick) >= ob->next_reset) {
      debug_log(DBG_d_flag, "RESET /%s\n", logged_text(ob->obname).c_str());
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

int clear_tick_events() {
  int count = 0;
  auto discard_ring = [&count](tick_node_t &head) {
    while (!ring_empty(head)) {
      tick_node_t *node = head.next;
      ring_unlink(node);
      node->heap_index = SIZE_MAX;
      node->discard(node);
      count++;
    }
  };
  discard_ring(g_batch);
  for (tick_node_t &head : g_slots) discard_ring(head);
  g_in_rings = 0;
  discard_ring(g_held);
  // A paused tick has nothing left to go on with.
  g_tick_paused = false;
  g_tick_running = false;
  std::vector<tick_node_t *> far;
  far.swap(g_far);
  for (tick_node_t *node : far) {
    node->heap_index = SIZE_MAX;
    node->discard(node);
    count++;
  }
  return count;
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
    int64_t now = g_load_av_clock();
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

int64_t (*g_load_av_clock)() = [] { return static_cast<int64_t>(std::time(nullptr)); };

void update_load_av() { load_counter.count(1); }

void update_compile_av(int lines) { compile_counter.count(lines); }

const char *query_load_av() {
  static char buff[100];
  std::snprintf(buff, sizeof buff, "%.2f cmds/s, %.2f comp lines/s", load_av, compile_av);
  return buff;
}
