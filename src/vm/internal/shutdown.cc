// The orderly end of the process, shared by the shutdown efun and the end of
// the main loop.
#include "vm/internal/shutdown.h"

#include <cstdlib>

#include "backend.h"
#include "base/internal/log.h"
#include "base/internal/tracing.h"
#include "net/comm.h"
#include "net/listen.h"
#include "packages/async/async.h"
#include "packages/core/call_out.h"
#include "packages/core/heart_beat.h"
#include "packages/db/db.h"
#include "packages/ffi/ffi.h"
#include "packages/mudlib_stats/mudlib_stats.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"

namespace {

constexpr char kShutdownShout[] = "Zorvane driver shouts: shutting down immediately.\n";

// Every living with an environment hears the shout, except the command
// giver who asked for the shutdown.  Until connections exist every living
// hears it through "catch_tell"; a failing "catch_tell" is reported and
// does not stop the shutdown.
void tell_livings() {
  for (object_t *ob = obj_list; ob;) {
    object_t *next = ob->next_all;
    if ((ob->flags & O_ENABLE_COMMANDS) && !(ob->flags & O_DESTRUCTED) && ob->super &&
        ob != command_giver) {
      push_constant_string(kShutdownShout);
      outoftime = 0;
      safe_apply("catch_tell", ob, 1, ORIGIN_DRIVER);
    }
    ob = next;
  }
}

}  // namespace

void shutdownYarnd(int exit_code) {
  // A "catch_tell" that asks for the shutdown again must not hear the shout
  // again: the nested call goes straight on with the rest.
  static bool telling = false;
  if (!telling) {
    telling = true;
    tell_livings();
  }
  save_stat_files();
  // Finished asynchronous requests call back and no worker runs any more
  // before the databases close under their lock.
  finish_async_requests();
  db_close_all();
  ffi_release_all();
  close_user_ports();
  debug_message("closed external ports\n");
  // LPC sockets are closed here once they exist.
  flush_message_all();
  reset_machine(0);
  debug_message("clear_call_outs: %d leftover callouts cleared.\n", clear_call_outs());
  clear_tick_events();
  clear_heart_beats();
  Tracer::collect();
  std::exit(exit_code);
}
