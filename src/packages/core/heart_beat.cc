// Heartbeats: the two queues, the cycle, and the heartbeat efuns.
#include "packages/core/heart_beat.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

#include "backend.h"
#include "base/internal/outbuf.h"
#include "base/internal/rc.h"
#include "packages/mudlib_stats/mudlib_stats.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/shutdown.h"
#include "vm/internal/simulate.h"

object_t *g_current_heartbeat_obj = nullptr;

namespace {

// The entries the running cycle walks, and those it has handled or that were
// added since it began (the head of the next cycle's walk).  Both own their
// entries.
using entry_ptr = std::unique_ptr<heart_beat_t>;
std::deque<entry_ptr> heartbeats;
std::deque<entry_ptr> heartbeats_next;

// The one live entry of each object whose heart beat is on, so that switching
// a heart beat on or off never walks the queues: a turn that clones, starts
// and destructs many objects stays linear.
std::unordered_map<const object_t *, heart_beat_t *> live_entries;

// Tombstones in the queues.  A cycle drops those it meets; when they
// outnumber the live entries by far (one turn switched many heart beats
// off), they are dropped at once, so memory follows the live entries.
size_t tombstones = 0;
constexpr size_t kTombstonesBeforePurge = 1024;

bool beating(const object_t *ob) {
  return ob && (ob->flags & O_HEART_BEAT) && !(ob->flags & O_DESTRUCTED);
}

heart_beat_t *find_entry(const object_t *ob) {
  auto it = live_entries.find(ob);
  return it == live_entries.end() ? nullptr : it->second;
}

// Drops every tombstone of both queues; the order of the others stays.
void purge_tombstones() {
  for (std::deque<entry_ptr> *queue : {&heartbeats, &heartbeats_next}) {
    queue->erase(std::remove_if(queue->begin(), queue->end(),
                                [](const entry_ptr &hb) { return !hb->ob; }),
                 queue->end());
  }
  tombstones = 0;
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
    // At the top level: the call arms a whole deadline of its own.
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

  for (entry_ptr &hb : heartbeats_next) heartbeats.push_back(std::move(hb));
  heartbeats_next.clear();

  while (!heartbeats.empty()) {
    entry_ptr hb = std::move(heartbeats.front());
    heartbeats.pop_front();
    object_t *ob = hb->ob;
    if (!ob) {
      tombstones--;
      continue;
    }
    if (!beating(ob)) {
      // An entry whose object lost its heart beat without being switched off.
      if (find_entry(ob) == hb.get()) live_entries.erase(ob);
      continue;
    }
    heart_beat_t &entry = *hb;
    heartbeats_next.push_back(std::move(hb));
    if (--entry.heart_beat_ticks > 0) continue;
    entry.heart_beat_ticks = entry.time_to_heart_beat;
    // heart_beat may switch heart beats off, which can free this entry, so
    // nothing of it is touched after the call.
    if (!ob->prog->heart_beat) continue;
    beat(ob);
    // Each beat is an evaluation of its own: once a stop is asked no
    // further one begins (nor the cycle, in the tick queue), and the rest
    // of the cycle waits for the shutdown.
    if (stop_asked()) return;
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
    auto it = live_entries.find(ob);
    if (it == live_entries.end()) return;
    it->second->ob = nullptr;
    live_entries.erase(it);
    if (++tombstones >= kTombstonesBeforePurge && tombstones > 2 * live_entries.size())
      purge_tombstones();
    return;
  }
  ob->flags |= O_HEART_BEAT;
  auto interval = static_cast<int32_t>(n);
  if (heart_beat_t *entry = find_entry(ob)) {
    entry->heart_beat_ticks = interval;
    entry->time_to_heart_beat = interval;
  } else {
    heartbeats_next.push_back(std::make_unique<heart_beat_t>(heart_beat_t{ob, interval, interval}));
    live_entries.emplace(ob, heartbeats_next.back().get());
  }
}

int query_heart_beat(object_t *ob) {
  if (!(ob->flags & O_HEART_BEAT)) return 0;
  heart_beat_t *entry = find_entry(ob);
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
  for (const std::deque<entry_ptr> *queue : {&heartbeats, &heartbeats_next})
    for (const entry_ptr &hb : *queue)
      if (hb->ob) obs.push_back(hb->ob);
  return obs;
}

int clear_heart_beats() {
  auto count = static_cast<int>(heartbeats.size() + heartbeats_next.size());
  heartbeats.clear();
  heartbeats.shrink_to_fit();
  heartbeats_next.clear();
  heartbeats_next.shrink_to_fit();
  live_entries.clear();
  tombstones = 0;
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
