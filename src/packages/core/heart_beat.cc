// Heartbeats: the two queues, the cycle, and the heartbeat efuns.
#include "packages/core/heart_beat.h"

#include <cstdint>
#include <deque>

#include "backend.h"
#include "base/internal/outbuf.h"
#include "base/internal/rc.h"
#include "packages/mudlib_stats/mudlib_stats.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/simulate.h"

object_t *g_current_heartbeat_obj = nullptr;

namespace {

// The entries the running cycle walks, and those it has handled or that were
// added since it began (the head of the next cycle's walk).
std::deque<heart_beat_t> heartbeats;
std::deque<heart_beat_t> heartbeats_next;

bool beating(const object_t *ob) {
  return ob && (ob->flags & O_HEART_BEAT) && !(ob->flags & O_DESTRUCTED);
}

heart_beat_t *find_entry(std::deque<heart_beat_t> &queue, object_t *ob) {
  for (heart_beat_t &hb : queue) {
    if (hb.ob == ob) return &hb;
  }
  return nullptr;
}

// Runs ob's heart_beat with errors caught; the cycle goes on whatever
// happens.
void beat(object_t *ob) {
  if (ob->stats.domain) ob->stats.domain->heart_beats++;
  if (ob->stats.author) ob->stats.author->heart_beats++;
  object_t *cg = ob;
  while (cg->shadowing) cg = cg->shadowing;
  save_command_giver((cg->flags & O_ENABLE_COMMANDS) ? cg : nullptr);
  current_interactive_guard interactive_scope(ob->interactive ? ob : nullptr);
  g_current_heartbeat_obj = ob;

  error_context_t econ;
  save_context(&econ);
  try {
    outoftime = 0;
    call_direct(ob, ob->prog->heart_beat - 1, ORIGIN_DRIVER, 0);
    pop_stack();
  } catch (const lpc_error_t &) {
    restore_context(&econ);
  }
  pop_context(&econ);

  restore_command_giver();
  g_current_heartbeat_obj = nullptr;
}

}  // namespace

void call_heart_beat() {
  // Queued before any work, so an error in this cycle never ends the series.
  add_gametick_event(time_to_gametick(CONFIG_INT(CFG_HEARTBEAT_INTERVAL_MSEC)), call_heart_beat);

  for (heart_beat_t &hb : heartbeats_next) heartbeats.push_back(hb);
  heartbeats_next.clear();

  while (!heartbeats.empty()) {
    heart_beat_t hb = heartbeats.front();
    heartbeats.pop_front();
    if (!beating(hb.ob)) continue;
    heartbeats_next.push_back(hb);
    heart_beat_t &entry = heartbeats_next.back();
    if (--entry.heart_beat_ticks > 0) continue;
    entry.heart_beat_ticks = entry.time_to_heart_beat;
    // The entry may move while heart_beat runs (set_heart_beat appends to
    // heartbeats_next), so nothing of it is touched after the call.
    if (hb.ob->prog->heart_beat) beat(hb.ob);
  }
}

void set_heart_beat(object_t *ob, int64_t n) {
  if (ob->flags & O_DESTRUCTED) return;
  if (n < 0) n = 1;
  if (n > INT32_MAX) n = INT32_MAX;
  if (n == 0) {
    // Only an object with the flag has entries: stopping one without it (as
    // every destruction does) need not walk the queues.
    if (!(ob->flags & O_HEART_BEAT)) return;
    ob->flags &= ~O_HEART_BEAT;
    for (heart_beat_t &hb : heartbeats) {
      if (hb.ob == ob) hb.ob = nullptr;
    }
    for (heart_beat_t &hb : heartbeats_next) {
      if (hb.ob == ob) hb.ob = nullptr;
    }
    return;
  }
  ob->flags |= O_HEART_BEAT;
  auto interval = static_cast<int32_t>(n);
  heart_beat_t *entry = find_entry(heartbeats_next, ob);
  if (!entry) entry = find_entry(heartbeats, ob);
  if (entry) {
    entry->heart_beat_ticks = interval;
    entry->time_to_heart_beat = interval;
  } else {
    heartbeats_next.push_back({ob, interval, interval});
  }
}

int query_heart_beat(object_t *ob) {
  if (!(ob->flags & O_HEART_BEAT)) return 0;
  heart_beat_t *entry = find_entry(heartbeats, ob);
  if (!entry) entry = find_entry(heartbeats_next, ob);
  return entry ? entry->time_to_heart_beat : 0;
}

int heart_beat_status(outbuffer_t *buf, int verbose) {
  size_t count = heartbeats.size() + heartbeats_next.size();
  if (verbose == 1) {
    outbuf_add(buf, "Heart beat information:\n");
    outbuf_add(buf, "-----------------------\n");
    outbuf_addv(buf, "Number of objects with heart beat: %llu.\n",
                static_cast<unsigned long long>(count));
  }
  return static_cast<int>(count * sizeof(heart_beat_t));
}

std::vector<object_t *> heart_beat_objects() {
  std::vector<object_t *> obs;
  for (const std::deque<heart_beat_t> *queue : {&heartbeats, &heartbeats_next})
    for (const heart_beat_t &hb : *queue)
      if (hb.ob) obs.push_back(hb.ob);
  return obs;
}

int clear_heart_beats() {
  auto count = static_cast<int>(heartbeats.size() + heartbeats_next.size());
  heartbeats.clear();
  heartbeats.shrink_to_fit();
  heartbeats_next.clear();
  heartbeats_next.shrink_to_fit();
  return count;
}

void hook_stop_heart_beat(object_t *ob) { set_heart_beat(ob, 0); }
object_t *hook_current_heartbeat_object() { return g_current_heartbeat_obj; }
void hook_clear_current_heartbeat_object() { g_current_heartbeat_obj = nullptr; }

// ---- efuns ----------------------------------------------------------------------------

void f_set_heart_beat() {
  set_heart_beat(current_object, sp->u.number);
  pop_stack();
}

void f_query_heart_beat() {
  object_t *ob = sp->u.ob;
  int interval = query_heart_beat(ob);
  pop_stack();
  push_number(interval);
}
