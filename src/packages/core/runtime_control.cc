// Efuns that steer the interpreter and its diagnostics from LPC: the debug
// log's categories, the evaluation limit, deferred calls, the call trace as
// data, and recording a trace-event file for a while.
#include <cstdint>
#include <string>

#include "backend.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/tracing.h"
#include "packages/core/c_string_arg.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/mapping_ops.h"
#include "vm/internal/base/object.h"
#include "vm/internal/call_trace.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/simulate.h"
#include "vm/internal/valid_path.h"

// ---- debug categories ----------------------------------------------------------------

void f_set_debug_level() {
  if (sp->type == T_STRING) {
    debug_level |= static_cast<int>(lookup_debug_level(c_string_arg(sp, 1, "set_debug_level")));
  } else {
    debug_level = static_cast<int>(sp->u.number);
  }
  pop_stack();
  refresh_vm_trace_flags();
}

void f_clear_debug_level() {
  debug_level &= ~static_cast<int>(lookup_debug_level(c_string_arg(sp, 1, "clear_debug_level")));
  pop_stack();
  refresh_vm_trace_flags();
}

void f_debug_levels() {
  mapping_t *m = allocate_mapping(NUM_DEBUG_LEVELS + 1);
  auto level = static_cast<unsigned int>(debug_level);
  unsigned int known = 0;
  for (const debug_t &d : levels) {
    add_mapping_pair(m, d.name, level & d.bit);
    known |= d.bit;
  }
  if (level & ~known) add_mapping_pair(m, "unknown", level & ~known);
  push_mapping(m);
  m->ref--;
}

// ---- evaluation limit ----------------------------------------------------------------

// set_eval_limit(n); reset_eval_cost, eval_cost and max_eval_cost are it with
// 0, -1 and 1.  reset_eval_cost() gives the running evaluation a whole new
// limit from now, however often it is called.
void f_set_eval_limit() {
  LPC_INT n = sp->u.number;
  if (n < -1) error("Invalid number.");
  if (n == 0) {
    renew_eval();
  } else if (n >= 2) {
    max_eval_cost = static_cast<uint64_t>(n);
  }
  sp->u.number = static_cast<LPC_INT>(max_eval_cost);
}

// ---- deferred calls -------------------------------------------------------------------

// The call runs when the calling function returns, with the command giver of
// now; newest first, or in registration order with "reverse defer".
void f_defer() {
  // The command giver is counted before the entry is made.
  bool giver = command_giver && !(command_giver->flags & O_DESTRUCTED);
  if (giver) add_ref(command_giver, "defer");
  auto *entry = new defer_list{nullptr, *sp, {}};
  if (giver) {
    entry->tp.type = T_OBJECT;
    entry->tp.subtype = 0;
    entry->tp.u.ob = command_giver;
  } else {
    entry->tp = command_giver ? const0u : const0;
  }
  sp--;  // the function moved into the entry
  if (CONFIG_INT(CFG_REVERSE_DEFER) && csp->defers) {
    defer_list *last = csp->defers;
    while (last->next) last = last->next;
    last->next = entry;
  } else {
    entry->next = csp->defers;
    csp->defers = entry;
  }
}

// ---- call trace and trace recording ---------------------------------------------------

void f_dump_trace() { push_refed_array(get_svalue_trace()); }

// Numbers the trace_start calls: a duration timer ends only the recording
// its own call started.
static uint64_t trace_generation = 0;

// Writes the pending recording, also one that stopped itself when its
// buffer filled, and stops recording.
static void end_recording() {
  if (!Tracer::filename.empty()) Tracer::collect();
  refresh_vm_trace_flags();
}

void f_trace_start() {
  const char *file = c_string_arg(sp - 1, 1, "trace_start");
  LPC_INT seconds = sp->u.number;
  end_recording();
  if (seconds > 300 || seconds < 0) error("Invalid duration specified.\n");
  const char *path = check_valid_path(file, current_object, "trace_start", 1);
  if (!path) error("Permission denied for trace file: %s\n", file);
  Tracer::start(path);
  Tracer::setThreadName("Zorvane Main");
  refresh_vm_trace_flags();
  // A later trace_start makes a new recording that this timer must not end.
  uint64_t generation = ++trace_generation;
  add_walltime_event(seconds * 1000, [generation] {
    if (generation == trace_generation) end_recording();
  });
  pop_2_elems();
}

void f_trace_end() { end_recording(); }
