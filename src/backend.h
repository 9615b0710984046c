// The game-tick queue: timed work counted in game ticks, run by the main
// loop (backend_libevent.h) once per tick, and wall-clock events on the same
// loop.  Main thread only, unless a function says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "tick_queue.h"

// One scheduled callback with its own record, for work that is not hot
// enough to embed a tick_node_t.  The tick queue (tick events) or the event
// library's one-shot record (wall-clock events) owns it: the handle given to
// the scheduler stays valid only until the callback starts, after which the
// event is deleted.
struct TickEvent : tick_node_t {
  using callback_type = std::function<void()>;

  bool valid = true;  // a holder clears it to cancel; the event is then skipped
  // An event queued for the current tick runs in the round of work it was
  // queued in (packages/core/zero_delay_count.h); any other in the round of
  // the tick it runs in.
  bool in_round = false;
  uint32_t round = 0;
  callback_type callback;

  explicit TickEvent(callback_type cb);
};

// Completed game ticks since the main loop started.
extern uint64_t g_current_gametick;

// Ticks that a duration of msec milliseconds lies ahead under the current
// "gametick msec": max(1, ceil(msec / gametick)); a quotient outside the
// 32-bit signed range (a zero gametick included) gives 1.
int time_to_gametick(int64_t msec);

// Queues callback due at tick g_current_gametick + ticks.  Equal due ticks
// run in the order queued; 0 runs within the current (or next) tick pass.
TickEvent *add_gametick_event(int ticks, TickEvent::callback_type callback);

// Runs callback once, msec milliseconds from now, on the main loop; 0 runs it
// on the next loop turn, never inside the call.  May be called from any
// thread.  Without an event base the event is returned but never runs.
TickEvent *add_walltime_event(int64_t msec, TickEvent::callback_type callback);

// One tick's work: runs every due tick event, in order of due tick and then
// of insertion, including those its callbacks queue for the current tick,
// then advances g_current_gametick.
void call_tick_events();
// The same in slices, as the tick timer runs it: stops where a batch ends
// with more of the tick left once slice_length has passed since the call
// began (each call runs at least one batch).  True when the tick is done
// and the counter moved on; false when the next call goes on with this
// tick, whose events, also those queued meanwhile with 0 ticks, still all
// run before anything of a later tick.
bool call_tick_events_for(std::chrono::nanoseconds slice_length);

// Runs event's callback unless it was cancelled, then deletes the event.  An
// error escaping the callback is logged, not passed on.
void run_tick_event(TickEvent *event);
// Logs the exception being handled as one that escaped a timed event; called
// from a catch (...) around timed work, which must not unwind into the event
// library's C frames.
void log_escaped_timed_error();

// The reset and clean-up scan: one walk of all objects that resets those due
// and asks idle ones to "clean_up"; requeues itself every 300 seconds.
void look_for_objects_to_swap();

// Queues the first run of each periodic task of the main loop.
void backend_register_tick_events();

// Discards every queued tick node without running it; used by the shutdown.
// Wall-clock events are not touched.  Returns the count.
int clear_tick_events();

// Load averages.  update_load_av counts one user command (the command
// scheduler calls it once per command it runs); update_compile_av counts the
// source lines of one compile.
void update_load_av();
void update_compile_av(int lines);
// The clock both averages read, in whole seconds since 1970: time(nullptr)
// unless replaced (tests set one that goes back).
extern int64_t (*g_load_av_clock)();
// "%.2f cmds/s, %.2f comp lines/s" of both averages, in a static buffer that
// the next call overwrites.
const char *query_load_av();
