// The main loop: event base, game-tick timer and wall-clock events.
#include "backend_libevent.h"

#include <event2/dns.h>
#include <event2/event.h>
#include <event2/thread.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "backend.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/tracing.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/shutdown.h"

event_base *g_event_base = nullptr;
evdns_base *g_dns_base = nullptr;

// The game-tick timer; its callback argument is its own address.
static event *g_ev_tick = nullptr;

void libevent_log(int severity, const char *msg) {
  if ((severity == EVENT_LOG_ERR && debug_level) || (debug_level & DBG_event)) {
    debug_log(~0, "libevent:%d:%s\n", severity, msg);
  }
}

void libevent_dns_log(int severity, const char *msg) {
  if ((severity == EVENT_LOG_ERR && debug_level) || (debug_level & DBG_dns)) {
    debug_log(~0, "libevent dns:%d:%s\n", severity, msg);
  }
}

event_base *init_event_base() {
  event_set_log_callback(libevent_log);
  evdns_set_log_fn(libevent_dns_log);
  evthread_use_pthreads();
  g_event_base = event_base_new();
  if (!g_event_base) return nullptr;
  // Two priorities: every event runs at the lower one, the default, but
  // for the step that takes what a WebSocket library still holds of a
  // connection's read before any other connection is read (websocket.cc).
  event_base_priority_init(g_event_base, 2);
  debug_message("Event backend in use: %s\n", event_base_get_method(g_event_base));
  g_dns_base = evdns_base_new(g_event_base, EVDNS_BASE_INITIALIZE_NAMESERVERS);
  if (g_dns_base) evdns_base_load_hosts(g_dns_base, nullptr);
  return g_event_base;
}

// The tick period, fixed at first use: a later change of "gametick msec"
// changes tick conversions but not the timer.
static const timeval *gametick_timeval() {
  static const timeval period = [] {
    int msec = CONFIG_INT(CFG_GAMETICK_MSEC);
    if (msec < 0) msec = 0;
    return timeval{msec / 1000, (msec % 1000) * 1000};
  }();
  return &period;
}

// A tick whose work goes on longer than this (a chain of zero-delay
// call-outs, each step up to the evaluation limit) lets the loop take a turn
// between its batches: input, new connections, the stop and finished
// requests are served meanwhile, and the tick goes on after them.
constexpr std::chrono::milliseconds kTickSlice{100};

static void on_game_tick(evutil_socket_t, short, void *arg) {
  event *tick = *static_cast<event **>(arg);
  if (!call_tick_events_for(kTickSlice)) {
    // A zero timeout runs on the loop's next turn, after the sockets that
    // turn finds ready.
    static const timeval next_turn{0, 0};
    event_add(tick, &next_turn);
    return;
  }
  // Armed after the tick's work: ticks are spaced by the period plus the
  // work, and ticks that fall behind are not caught up.
  event_add(tick, gametick_timeval());
}

static void on_walltime_event(evutil_socket_t, short, void *arg) {
  run_tick_event(static_cast<TickEvent *>(arg));
}

// Events that could not be registered never run; they are kept here, so a
// holder's handle stays valid and nothing leaks, until the process ends.
static std::mutex g_unscheduled_mutex;
static std::vector<std::unique_ptr<TickEvent>> g_unscheduled;

TickEvent *add_walltime_event(int64_t msec, TickEvent::callback_type callback) {
  auto *event = new TickEvent(std::move(callback));
  if (msec < 0) msec = 0;
  timeval delay{static_cast<time_t>(msec / 1000), static_cast<suseconds_t>((msec % 1000) * 1000)};
  if (!g_event_base ||
      event_base_once(g_event_base, -1, EV_TIMEOUT, on_walltime_event, event, &delay) != 0) {
    std::lock_guard<std::mutex> lock(g_unscheduled_mutex);
    g_unscheduled.emplace_back(event);
  }
  return event;
}

// A fresh start for the interpreter: nothing current, no command giver, both
// stacks empty.
static void clear_interpreter_state() {
  current_object = nullptr;
  current_interactive = nullptr;
  previous_ob = nullptr;
  current_prog = nullptr;
  caller_type = 0;
  if (command_giver) free_object(&command_giver, "backend");
  command_giver = nullptr;
  reset_machine(0);
}

void backend_loop(event_base *base) {
  clear_interpreter_state();
  g_current_gametick = 0;
  backend_register_tick_events();

  g_ev_tick = evtimer_new(base, on_game_tick, &g_ev_tick);
  event_add(g_ev_tick, gametick_timeval());

  event_base_loop(base, 0);

  event_free(g_ev_tick);
  g_ev_tick = nullptr;
}

void backend(event_base *base) {
  backend_loop(base);
  // The loop ended without a shutdown efun: the orderly shutdown, status -1.
  shutdownYarnd(-1);
}
