// Call-outs: scheduling, firing, lookup and removal, and the call-out efuns.
#include "packages/core/call_out.h"

#include <event2/event.h>
#include <event2/event_struct.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "backend.h"
#include "backend_libevent.h"
#include "base/internal/checked_int.h"
#include "base/internal/fixed_pool.h"
#include "base/internal/log.h"
#include "base/internal/outbuf.h"
#include "base/internal/pointer_table.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/zero_delay_count.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/debug.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/held_objects.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/shutdown.h"
#include "vm/internal/simulate.h"

namespace {

LPC_INT handle_of(const pending_call_s *cop) { return cop->handle; }

// Every pending call-out by handle: the authoritative set.
pointer_table<pending_call_s, LPC_INT, handle_of> g_callout_handle_map;
// Objects whose own list of call-outs (object_t::call_outs) is not empty.
size_t g_owners = 0;

// Records with up to kPooledArgs arguments (nearly all) come from a pool,
// which makes a burst of call-outs cheap to schedule and to fire.
constexpr int kPooledArgs = 2;
fixed_pool g_record_pool(sizeof(pending_call_s) + kPooledArgs * sizeof(svalue_t));

// Bytes of the pending records with their argument slots.
size_t call_out_bytes_total = 0;

// Added to the game tick to make handles; runs 1 .. 2^32 - 1 and wraps.
uint64_t unique = 1;

bool live(const object_t *ob) { return ob && !(ob->flags & O_DESTRUCTED); }

int64_t now_msecs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The owner's list: newest first, its head in the owner object itself.
void link_owner(pending_call_s *cop) {
  object_t *owner = cop->owner;
  cop->owner_prev = nullptr;
  cop->owner_next = owner->call_outs;
  if (cop->owner_next)
    cop->owner_next->owner_prev = cop;
  else
    g_owners++;
  owner->call_outs = cop;
}

void unlink_owner(pending_call_s *cop) {
  if (cop->owner_prev)
    cop->owner_prev->owner_next = cop->owner_next;
  else if (!(cop->owner->call_outs = cop->owner_next))
    g_owners--;
  if (cop->owner_next) cop->owner_next->owner_prev = cop->owner_prev;
  cop->owner_next = cop->owner_prev = nullptr;
}

void forget_handle(pending_call_s *cop) {
  g_callout_handle_map.erase(g_callout_handle_map.find(cop->handle));
}

// Releases what the record holds and the record; cancels its event.  The
// caller has taken it out of both indexes.
void free_call(pending_call_s *cop) {
  for (int i = 0; i < cop->num_args; i++) int_free_svalue(&cop->args[i]);
  call_out_bytes_total -= sizeof(pending_call_s) + sizeof(svalue_t) * static_cast<size_t>(cop->num_args);
  if (cop->ob) {
    free_string(cop->function.name);
    free_object(&cop->ob, "free_call");
  } else {
    free_funp(cop->function.fp);
  }
  if (cop->command_giver) free_object(&cop->command_giver, "free_call");
  if (cop->is_walltime) {
    if (cop->wall_event) event_del(cop->wall_event);
  } else {
    tick_queue_remove(cop);
  }
  bool pooled = cop->pooled;
  cop->~pending_call_s();
  if (pooled)
    g_record_pool.release(cop);
  else
    std::free(cop);
}

// Takes a pending call-out out of both indexes and releases it.
void remove_call(pending_call_s *cop) {
  forget_handle(cop);
  unlink_owner(cop);
  free_call(cop);
}

// Seconds until cop is due (negative once overdue).  In a pause of a long
// tick, a call-out still due in that tick answers 0, and later ones count
// from the next tick, where a delay asked for in the pause counts from too.
LPC_INT remaining_secs(const pending_call_s *cop) {
  if (cop->is_walltime) {
    auto now = static_cast<uint64_t>(now_msecs());
    if (cop->target_time >= now) return static_cast<LPC_INT>((cop->target_time - now) / 1000);
    return -static_cast<LPC_INT>((now - cop->target_time) / 1000);
  }
  uint64_t from = tick_queue_now();
  if (cop->target_time < from) from = g_current_gametick;
  return (static_cast<int64_t>(cop->target_time) - static_cast<int64_t>(from)) *
         CONFIG_INT(CFG_GAMETICK_MSEC) / 1000;
}

// Gives cop the next handle not in use and enters it in the handle index
// (which has room for it).  After the counter wraps, handles still pending
// are skipped, so a handle always names one call-out.
void enter_next_handle(pending_call_s *cop) {
  for (;;) {
    auto handle = static_cast<LPC_INT>(g_current_gametick + unique + 1);
    unique = unique + 1 > UINT32_MAX ? 1 : unique + 1;
    pending_call_s **slot = g_callout_handle_map.find_or_free(handle);
    if (!*slot) {
      cop->handle = handle;
      g_callout_handle_map.insert_at(slot, cop);
      return;
    }
  }
}

pending_call_s *find_by_name(object_t *ob, const char *name) {
  for (pending_call_s *cop = ob->call_outs; cop; cop = cop->owner_next) {
    if (cop->ob == ob && std::strcmp(cop->function.name, name) == 0) return cop;
  }
  return nullptr;
}

pending_call_s *find_by_handle(object_t *ob, LPC_INT handle) {
  if (handle == 0) {
    debug_log(DBG_call_out, "  invalid handle, ignored.\n");
    return nullptr;
  }
  pending_call_s **slot = g_callout_handle_map.find(handle);
  if (!slot || (*slot)->owner != ob) return nullptr;
  return *slot;
}

LPC_INT report_found(pending_call_s *cop) {
  if (!cop) {
    debug_log(DBG_call_out, "  not found.\n");
    return -1;
  }
  LPC_INT left = remaining_secs(cop);
  debug_log(DBG_call_out, "  found: remaining time %lld.\n", static_cast<long long>(left));
  return left;
}

// The command giver a firing call-out runs with: the saved one while it
// lives; else the end of the owner's shadow chain when it takes commands.
object_t *command_giver_for(pending_call_s *cop) {
  if (!CONFIG_INT(CFG_THIS_PLAYER_IN_CALL_OUT)) return nullptr;
  if (live(cop->command_giver)) return cop->command_giver;
  object_t *ob = cop->owner;
  while (ob->shadowing) ob = ob->shadowing;
  return (ob->flags & O_ENABLE_COMMANDS) ? ob : nullptr;
}

// Calls the shared-string name in ob with the nargs values on the stack,
// errors caught; the result is dropped.  The name's address is the apply
// cache's key, so it is not hashed again.
void call_named(const char *name, object_t *ob, int nargs) {
  error_context_t econ;
  save_context(&econ, sp - nargs);
  try {
    call_origin = ORIGIN_INTERNAL;
    if (apply_low_shared(name, ob, nargs)) pop_stack();
  } catch (const lpc_error_t &) {
    restore_context(&econ);
  }
  pop_context(&econ);
}

// Runs a due call-out and releases it.  The queue has taken it out already.
void call_out(pending_call_s *cop) {
  if (debug_level & DBG_call_out) {
    debug_log(DBG_call_out, "Executing callout: %s\n",
              cop->ob ? logged_text(cop->function.name).c_str() : "<function>");
    debug_log(DBG_call_out, "  handle: %lld\n", static_cast<long long>(cop->handle));
    debug_log(DBG_call_out, "  is_walltime: %i\n", cop->is_walltime ? 1 : 0);
    // Milliseconds since the epoch for a wall-clock call-out, else game ticks.
    uint64_t now = cop->is_walltime ? static_cast<uint64_t>(now_msecs()) : g_current_gametick;
    debug_log(DBG_call_out, "  target_time: %llu vs current: %llu\n",
              static_cast<unsigned long long>(cop->target_time), static_cast<unsigned long long>(now));
  }
  forget_handle(cop);
  unlink_owner(cop);
  // A wall-clock event is being run and deletes itself afterwards.
  cop->wall_event = nullptr;

  object_t *owner = cop->owner;
  if (!live(owner)) {
    debug_log(DBG_call_out, "  ob destructed, ignored.\n");
    free_call(cop);
    return;
  }
  if (cop->ob && cop->function.name[0] == '#') {
    debug_log(DBG_call_out, "  Trying to call illegal function, ignored.\n");
    free_call(cop);
    return;
  }

  int nargs = cop->num_args;
  if (nargs) {
    check_stack(nargs);
    for (int i = 0; i < nargs; i++) {
      svalue_t *v = &cop->args[i];
      if (v->type == T_OBJECT && (v->u.ob->flags & O_DESTRUCTED)) {
        free_object(&v->u.ob, "call_out");
        *v = const0u;
      }
      *++sp = *v;
    }
    // The stack owns them now.
    call_out_bytes_total -= sizeof(svalue_t) * static_cast<size_t>(nargs);
    cop->num_args = 0;
  }

  object_t *giver = command_giver_for(cop);
  if (giver) debug_log(DBG_call_out, "  command_giver: /%s\n", logged_text(giver->obname).c_str());
  // A call-out starts an evaluation of its own at the top level: the call
  // arms a whole deadline.
  outoftime = 0;
  {
    command_giver_guard cg(giver);
    current_interactive_guard no_interactive(nullptr);
    if (cop->ob) {
      debug_log(DBG_call_out, "  func: %s\n", logged_text(cop->function.name).c_str());
      call_named(cop->function.name, cop->ob, nargs);
    } else {
      debug_log(DBG_call_out, "  func: <function>\n");
      safe_call_function_pointer(cop->function.fp, nargs);
    }
  }
  free_call(cop);
}

void fire_call_out(tick_node_t *node) { call_out(static_cast<pending_call_s *>(node)); }

// A wall-clock call-out's timer.  An error that escapes is logged: it would
// otherwise unwind into the event library's C frames.  Timers due together
// all fire in one turn of the loop: once a stop is asked, the call-out is
// left pending for the shutdown to release.
void fire_wall_call_out(evutil_socket_t, short, void *arg) {
  if (stop_asked()) return;
  auto *cop = static_cast<pending_call_s *>(arg);
  try {
    call_out(cop);
  } catch (...) {
    log_escaped_timed_error();
  }
}

// Where a wall-clock record keeps its timer: after its num_args arguments.
size_t wall_event_offset(int num_args) {
  size_t end = sizeof(pending_call_s) + sizeof(svalue_t) * static_cast<size_t>(num_args);
  return (end + alignof(event) - 1) & ~(alignof(event) - 1);
}

// Left in the tick queue at the shutdown (clear_call_outs normally takes
// every call-out out first).
void discard_call_out(tick_node_t *node) { remove_call(static_cast<pending_call_s *>(node)); }

}  // namespace

void set_call_out_handle_counter(uint64_t counter) {
  unique = counter < 1 || counter > UINT32_MAX ? 1 : counter;
}

LPC_INT new_call_out(object_t *ob, svalue_t *fun, int64_t delay_msecs, int num_args,
                     svalue_t *args, bool walltime) {
  debug_log(DBG_call_out, "new_call_out: /%s delay msecs %lld\n", logged_text(ob->obname).c_str(),
            static_cast<long long>(delay_msecs));
  int ticks = 0;
  if (delay_msecs > 0) {
    // ceil(delay / gametick), at least 1, saturating at INT32_MAX (a
    // non-positive gametick counts as an endless quotient).
    int64_t gametick = CONFIG_INT(CFG_GAMETICK_MSEC);
    int64_t q = gametick > 0 ? delay_msecs / gametick + (delay_msecs % gametick != 0) : INT64_MAX;
    ticks = q >= INT32_MAX ? INT32_MAX : static_cast<int>(q);
  } else {
    count_zero_delay_call_out();
  }

  // The counts of the objects the record holds are checked before it is
  // made, and taken when nothing else can fail: a refused count leaves no
  // record behind.
  object_t *giver = CONFIG_INT(CFG_THIS_PLAYER_IN_CALL_OUT) ? command_giver : nullptr;
  if (fun->type == T_STRING) check_ref_room(ob, giver == ob ? 2 : 1);
  check_ref_room(giver, 1);

  if (num_args < 0) num_args = 0;
  size_t bytes = sizeof(pending_call_s) + sizeof(svalue_t) * static_cast<size_t>(num_args);
  void *block = nullptr;
  // Room in the handle index first, so that nothing after the allocation fails.
  // A wall-clock record carries its timer too, so it comes from malloc.
  bool pooled = !walltime && num_args <= kPooledArgs;
  if (g_callout_handle_map.reserve_one())
    block = pooled ? g_record_pool.allocate()
                   : std::malloc(walltime ? wall_event_offset(num_args) + sizeof(event) : bytes);
  if (!block) error("Out of memory for a call-out.\n");
  // The node takes its defaults; every other field is set below.
  auto *cop = new (block) pending_call_s;
  cop->ob = nullptr;
  cop->command_giver = nullptr;
  cop->wall_event = nullptr;
  cop->pooled = pooled;
  call_out_bytes_total += bytes;
  cop->is_walltime = walltime;
  if (walltime) {
    // Saturates rather than wrapping for delays beyond any calendar.
    uint64_t now = static_cast<uint64_t>(now_msecs());
    uint64_t delay = static_cast<uint64_t>(delay_msecs);
    cop->target_time = delay > UINT64_MAX - now ? UINT64_MAX : now + delay;
  } else {
    cop->target_time = tick_queue_now() + static_cast<uint64_t>(ticks);
  }
  // The function moves into the record with its reference.
  if (fun->type == T_STRING) {
    if (fun->subtype == STRING_SHARED) {
      cop->function.name = fun->u.string;
    } else {
      cop->function.name = make_shared_string(fun->u.string);
      free_svalue(fun, "new_call_out");
    }
    cop->ob = ob;
    cop->owner = ob;
    add_ref(ob, "call_out");
  } else {
    cop->function.fp = fun->u.fp;
    cop->owner = fun->u.fp->hdr.owner;
  }
  *fun = const0;
  enter_next_handle(cop);
  link_owner(cop);
  if (giver) {
    cop->command_giver = giver;
    add_ref(giver, "new_call_out");
  }
  for (int i = 0; i < num_args; i++) {
    cop->args[i] = args[i];
    args[i] = const0;
  }
  cop->num_args = num_args;
  if (walltime) {
    // Without an event base (or when the timer cannot be added) the call-out
    // stays pending and never runs, until it is removed.
    if (g_event_base) {
      auto *ev = reinterpret_cast<event *>(reinterpret_cast<char *>(cop) + wall_event_offset(num_args));
      timeval delay{static_cast<time_t>(delay_msecs / 1000),
                    static_cast<suseconds_t>((delay_msecs % 1000) * 1000)};
      if (event_assign(ev, g_event_base, -1, 0, fire_wall_call_out, cop) == 0 &&
          event_add(ev, &delay) == 0)
        cop->wall_event = ev;
    }
  } else {
    cop->fire = fire_call_out;
    cop->discard = discard_call_out;
    tick_queue_add(cop, cop->target_time);
  }

  if (debug_level & DBG_call_out) {
    debug_log(DBG_call_out, "  current: %llu\n", static_cast<unsigned long long>(g_current_gametick));
    debug_log(DBG_call_out, "  is_walltime: %d\n", walltime ? 1 : 0);
    debug_log(DBG_call_out, "  target_time: %llu\n",
              static_cast<unsigned long long>(cop->target_time));
    if (cop->ob)
      debug_log(DBG_call_out, "  function: %s\n", logged_text(cop->function.name).c_str());
    else
      debug_log(DBG_call_out, "  function: <function>\n");
    debug_log(DBG_call_out, "  handle: %lld\n", static_cast<long long>(cop->handle));
  }
  return cop->handle;
}

LPC_INT find_call_out(object_t *ob, const char *name) {
  debug_log(DBG_call_out, "find_call_out: ob:%s \"%s\"\n", logged_text(ob->obname).c_str(),
            logged_text(name).c_str());
  return report_found(find_by_name(ob, name));
}

LPC_INT find_call_out_by_handle(object_t *ob, LPC_INT handle) {
  debug_log(DBG_call_out, "find_call_out_by_handle: ob: %s, handle: %lld\n", logged_text(ob->obname).c_str(),
            static_cast<long long>(handle));
  return report_found(find_by_handle(ob, handle));
}

LPC_INT remove_call_out(object_t *ob, const char *name) {
  debug_log(DBG_call_out, "remove_call_out: /%s \"%s\"\n", logged_text(ob->obname).c_str(),
            logged_text(name).c_str());
  pending_call_s *cop = find_by_name(ob, name);
  LPC_INT left = report_found(cop);
  if (cop) remove_call(cop);
  return left;
}

LPC_INT remove_call_out_by_handle(object_t *ob, LPC_INT handle) {
  debug_log(DBG_call_out, "remove_call_out_by_handle: ob: %s, handle: %lld.\n",
            logged_text(ob->obname).c_str(), static_cast<long long>(handle));
  pending_call_s *cop = find_by_handle(ob, handle);
  LPC_INT left = report_found(cop);
  if (cop) remove_call(cop);
  return left;
}

int remove_all_call_out(object_t *ob) {
  int removed = 0;
  if (pending_call_s *cop = ob->call_outs) {
    ob->call_outs = nullptr;
    g_owners--;
    while (cop) {
      pending_call_s *next = cop->owner_next;
      forget_handle(cop);
      free_call(cop);
      removed++;
      cop = next;
    }
  }
  debug_log(DBG_call_out, "remove_all_call_out: removed %d callouts.\n", removed);
  return removed;
}

void hook_remove_call_outs(object_t *ob) { remove_all_call_out(ob); }

void reclaim_call_outs() {
  debug_log(DBG_call_out, "!!! reclaiming callouts.\n");
  std::vector<pending_call_s *> dead;
  g_callout_handle_map.for_each([&dead](pending_call_s *cop) {
    if (!live(cop->owner)) dead.push_back(cop);
  });
  int gone = 0;
  for (pending_call_s *cop : dead) {
    remove_call(cop);
    gone++;
  }
  debug_log(DBG_call_out, "reclaim_call_outs: %d callouts with destructed object.\n", gone);
  // Owner lists are unlinked as call-outs go, so they hold no garbage.
  debug_log(DBG_call_out, "reclaim_call_outs: %d garbage in object handle map.\n", 0);
  if (CONFIG_INT(CFG_THIS_PLAYER_IN_CALL_OUT)) {
    int cg_gone = 0;
    g_callout_handle_map.for_each([&cg_gone](pending_call_s *cop) {
      if (cop->command_giver && (cop->command_giver->flags & O_DESTRUCTED)) {
        free_object(&cop->command_giver, "reclaim_call_outs");
        cop->command_giver = nullptr;
        cg_gone++;
      }
    });
    debug_log(DBG_call_out, "reclaim_call_outs: %d callouts with command_giver gone.\n", cg_gone);
  }
}

int clear_call_outs() {
  int count = 0;
  g_callout_handle_map.for_each([&count](pending_call_s *cop) {
    // Every call-out of the owner goes; the owner outlives this one's release
    // while any other still holds it.
    cop->owner->call_outs = nullptr;
    free_call(cop);
    count++;
  });
  g_callout_handle_map.clear();
  g_owners = 0;
  return count;
}

size_t num_pending_call_outs() { return g_callout_handle_map.size(); }
size_t call_out_bytes() { return call_out_bytes_total; }
size_t call_out_handle_buckets() { return g_callout_handle_map.capacity(); }
float call_out_handle_load_factor() { return g_callout_handle_map.load_factor(); }
size_t call_out_owner_buckets() { return g_owners; }
float call_out_owner_load_factor() {
  return g_owners ? static_cast<float>(g_callout_handle_map.size()) / g_owners : 0.0f;
}

// ---- efuns ----------------------------------------------------------------------------

// The delay argument as milliseconds: an int counts seconds, a float
// fractions of them; negative delays are 0 and huge ones saturate.
static int64_t delay_to_msecs(const svalue_t *v) {
  if (v->type == T_REAL) {
    // Whole milliseconds, rounded down: for a positive value the conversion
    // truncates, which is the floor.
    double ms = v->u.real * 1000;
    if (!(ms >= 1)) return 0;
    return real_to_int(ms);
  }
  LPC_INT n = v->u.number;
  if (n > INT64_MAX / 1000) return INT64_MAX;
  if (n < 0) return 0;
  return n * 1000;
}

static void schedule_efun(bool walltime) {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  // A name is kept and looked up as a C string.
  if (arg[0].type == T_STRING) c_string_arg(&arg[0], 1, walltime ? "call_out_walltime" : "call_out");
  if (!live(current_object)) {
    pop_n_elems(num_arg);
    push_number(0);
    return;
  }
  LPC_INT handle = new_call_out(current_object, &arg[0], delay_to_msecs(&arg[1]), num_arg - 2,
                                arg + 2, walltime);
  // The function and the extra arguments moved into the call-out and the
  // delay is a number: nothing is left to release.
  sp = arg;
  arg->type = T_NUMBER;
  arg->subtype = 0;
  arg->u.number = handle;
}

void f_call_out() { schedule_efun(false); }
void f_call_out_walltime() { schedule_efun(true); }

void f_find_call_out() {
  LPC_INT left;
  if (sp->type == T_STRING) {
    left = find_call_out(current_object, c_string_arg(sp, 1, "find_call_out"));
  } else {
    left = find_call_out_by_handle(current_object, sp->u.number);
  }
  pop_stack();
  push_number(left);
}

void f_remove_call_out() {
  if (st_num_arg == 0) {
    remove_all_call_out(current_object);
    push_number(0);
    return;
  }
  LPC_INT left;
  if (sp->type == T_STRING) {
    left = remove_call_out(current_object, c_string_arg(sp, 1, "remove_call_out"));
  } else {
    left = remove_call_out_by_handle(current_object, sp->u.number);
  }
  pop_stack();
  push_number(left);
}

// The listing is a snapshot taken at the call.  The text of a function
// pointer may run LPC (the master's object_name for each object it binds),
// which may remove call-outs, destruct owners or schedule new call-outs: so
// every row is taken whole first, its owner and its function pointer
// counted, while no LPC runs, and only then are the pointers' texts
// written.  A row whose call-out went meanwhile stays as it was taken.
void f_call_out_info() {
  if (CONFIG_INT(CFG_MAX_ARRAY_SIZE) < 3) error("Illegal array size.\n");
  auto limit = static_cast<size_t>(CONFIG_INT(CFG_MAX_ARRAY_SIZE));
  size_t rows = 0;
  g_callout_handle_map.for_each([&rows](const pending_call_s *cop) {
    if (live(cop->owner)) rows++;
  });
  if (rows > limit) rows = limit;
  // The result is on the stack, and each row in it, before anything is
  // counted into them: a refused count frees what was built.
  array_t *info = allocate_array(static_cast<int>(rows));
  push_refed_array(info);
  size_t taken = 0;
  g_callout_handle_map.for_each([info, rows, &taken](const pending_call_s *cop) {
    if (taken == rows || !live(cop->owner)) return;
    array_t *row = allocate_array(3);
    info->item[taken].type = T_ARRAY;
    info->item[taken].u.arr = row;
    taken++;
    add_ref(cop->owner, "call_out_info");
    row->item[0].type = T_OBJECT;
    row->item[0].u.ob = cop->owner;
    if (cop->ob) {
      row->item[1].type = T_STRING;
      row->item[1].subtype = STRING_SHARED;
      row->item[1].u.string = ref_counted_string(cop->function.name);
    } else {
      // Stands in for its text until the texts are written.
      svalue_t fp{T_FUNCTION, 0, {}};
      fp.u.fp = cop->function.fp;
      assign_svalue_no_free(&row->item[1], &fp);
    }
    row->item[2].type = T_NUMBER;
    row->item[2].subtype = 0;
    row->item[2].u.number = remaining_secs(cop);
  });
  // Only this efun holds the rows, so LPC cannot change them under the walk.
  for (size_t i = 0; i < rows; i++) {
    svalue_t *function = &info->item[i].u.arr->item[1];
    if (function->type != T_FUNCTION) continue;
    outbuffer_owner_t text;
    svalue_to_string(function, &text.out, 0, 0, 0);
    outbuf_push(&text.out);
    // The text takes the pointer's place, which the stack then releases.
    std::swap(*function, *sp);
    pop_stack();
  }
}
