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
  callback_type callback;

  explicit TickEvent(callback_type cb);
};

// Completed game ticks since the main loop started.
extern uint64_t g_current_gametick;
// Set while a long tick is paused (call_tick_events_for returned false) and
// the main loop serves other work before the tick goes on.
extern bool g_tick_paused;

// The tick that work queued now counts its delay from: the current one, or
// while it is paused the next, so that whatever the loop serves in a pause
// queues its work as it would have after the tick.
inline uint64_t tick_queue_now() { return g_current_gametick + (g_tick_paused ? 1 : 0); }

// Ticks that a duration of msec milliseconds lies ahead under the current
// "gametick msec": max(1, ceil(msec / gametick)); a quotient outside the
// 32-bit signed range (a zero gametick included) gives 1.
int time_to_gametick(int64_t msec);

// Queues callback due at tick tick_queue_now() + ticks.  Equal due ticks
// run in the order queued; 0 runs within the current (or next) tick pass,
// or from a pause of the current tick, in the next.
TickEvent *add_gametick_event(int ticks, TickEvent::callback_type callback);
// Queues callback for the first tick that begins after this call: from a
// tick's own work the next tick, from anything else (a pause included) the
// tick the loop runs next.  For work handed back inside the call that asked
// for it, which must reach LPC in a later tick as work the loop serves
// does: a chain of such calls then runs a step a tick, and the tick ends.
TickEvent *add_next_tick_event(TickEvent::callback_type callback);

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
// and the counter moved on; false when the tick is paused and the next call
// goes on with it.  Nothing queued in the pause joins the paused tick: it is
// queued after the tick's own work of the same due tick, in the order it
// came, as if the loop had served it after the tick, so every tick ends
// after its own work.  Once a stop is asked (g_stop_asked) no further event
// begins: the call returns false, leaving the rest for the shutdown.
bool call_tick_events_for(std::chrono::nanoseconds slice_length);

// Runs event's callback unless it was cancelled, then deletes the event.  An
// error escaping the callback is logged, not passed on.
void run_tick_event(TickEvent *event);
// Logs the exception being handled as one that escaped a timed event; called
// from a catch (...) around timed work, which must not unwind into the event
// library's C frames.
void log_escaped_timed_error();

// The reset and clean-up scan: one walk of all objects that resets those due
// and asks idle ones to "clean_up", cut short by a stop; requeues itself
// every 300 seconds.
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
