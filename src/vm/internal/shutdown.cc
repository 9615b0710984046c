// The orderly end of the process, shared by the shutdown efun and the end of
// the main loop.
#include "vm/internal/shutdown.h"

#include <cstdlib>
#include <vector>

#include "backend.h"
#include "base/internal/log.h"
#include "base/internal/tracing.h"
#include "net/comm.h"
#include "net/interactive.h"
#include "net/listen.h"
#include "net/resolver.h"
#include "net/websocket.h"
#include "packages/async/async.h"
#include "packages/core/call_out.h"
#include "packages/core/heart_beat.h"
#include "packages/db/db.h"
#include "packages/ffi/ffi.h"
#include "packages/mudlib_stats/mudlib_stats.h"
#include "packages/sockets/socket_io.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/held_objects.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/messages.h"
#include "vm/internal/simulate.h"

// Stored from a signal handler: only a lock-free atomic may be.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> g_stop_asked{false};

namespace {

constexpr char kShutdownShout[] = "Zorvane driver shouts: shutting down immediately.\n";

// Every living with an environment hears the shout, except the command
// giver who asked for the shutdown.  A failing "catch_tell" is reported and
// does not stop the shutdown.  The shout is one evaluation (the caller's,
// for the efun): however many listeners loop, it ends within its limit and
// the grace, after which the listeners' "catch_tell" stop at once.
void tell_livings() {
  eval_scope_t evaluation;
  // The listeners are gathered first (held): a receiver may destruct
  // objects, which rewrites the object list under a walk.  The shutdown
  // cannot be refused, so a listener whose count is at its top is kept
  // without one: no receiver can release the billions of references that
  // would free it while the shout goes round.
  object_holder_t counted;
  std::vector<object_t *> listeners;
  for (object_t *ob = obj_list; ob; ob = ob->next_all) {
    if (!(ob->flags & O_ENABLE_COMMANDS) || !ob->super || ob == command_giver) continue;
    if (has_ref_room(ob, 1)) counted.hold(ob);
    listeners.push_back(ob);
  }
  for (object_t *ob : listeners) {
    if (ob->flags & O_DESTRUCTED) continue;
    error_context_t ctx;
    save_context(&ctx);
    try {
      eval_reentry_t reentry;
      tell_object(ob, kShutdownShout, sizeof kShutdownShout - 1);
    } catch (const lpc_error_t &) {
      restore_context(&ctx);
    }
    pop_context(&ctx);
  }
}

}  // namespace

void release_runtime_holdings(bool log_counts) {
  db_close_all();
  ffi_release_all();
  close_all_lpc_sockets();
  int call_outs = clear_call_outs();
  if (log_counts) debug_message("clear_call_outs: %d leftover callouts cleared.\n", call_outs);
  int events = clear_tick_events();
  if (log_counts) debug_message("clear_tick_events: %d leftover events cleared.\n", events);
  // After the tick events: an answered lookup waits in one for its callback.
  free_pending_lookups();
  clear_heart_beats();
}

void shutdownYarnd(int exit_code) {
  // A "catch_tell" that asks for the shutdown again must not hear the shout
  // again: the nested call goes straight on with the rest.
  static bool telling = false;
  if (!telling) {
    telling = true;
    tell_livings();
  }
  save_stat_files();
  // Finished asynchronous requests call back, within a fixed bound however
  // many a builder queued, before the databases close; a statement still
  // running near the bound is interrupted rather than waited for up to its
  // evaluation limit.
  finish_async_requests();
  close_user_ports();
  debug_message("closed external ports\n");
  flush_message_all();
  // WebSocket output goes out from the library's own writable callback and
  // ends with a close frame, so those connections are served on their own.
  ws_shutdown_connections();
  free_released_user_records();
  reset_machine(0);
  release_runtime_holdings(true);
  Tracer::collect();
  std::exit(exit_code);
}
