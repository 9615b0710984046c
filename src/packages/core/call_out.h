// Call-outs: delayed calls of a function in an object, counted in game ticks
// (call_out) or on the wall clock (call_out_walltime), found and cancelled by
// handle or by function name.  Each pending call-out is one node of the main
// loop's tick queue or one wall-clock timer.  Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tick_queue.h"
#include "vm/internal/base/svalue.h"

struct event;
struct funptr_t;
struct object_t;

// One pending call-out: a single allocation holding the tick queue's node,
// the arguments and the links of both indexes.  Owned by the handle index
// until it fires or is removed.  Its owner is `ob`, or the function
// pointer's owner when `ob` is null.
struct pending_call_s : tick_node_t {
  // Due game tick, or for a wall-clock call-out the due time in milliseconds
  // since 1970.
  uint64_t target_time;
  union {
    char *name;    // shared string, when ob is set
    funptr_t *fp;  // holds a reference, when ob is null
  } function;
  object_t *ob;              // holds a reference; null for a function pointer
  object_t *owner;           // ob or the function pointer's owner, which holds the list head
  object_t *command_giver;   // holds a reference; set only with "this_player in call_out"
  LPC_INT handle;
  // A wall-clock call-out's timer on the main loop, kept in the same
  // allocation after the arguments; null when it is not armed (no event
  // base, or it is running).  A call-out by game tick is queued through its
  // own node instead.
  event *wall_event;
  bool is_walltime;
  bool pooled;  // the record came from the call-out record pool, not malloc
  // The owner's call-outs, newest first (object_t::call_outs is the head).
  // Unlinked when the call-out fires or is removed.
  pending_call_s *owner_next, *owner_prev;
  // The extra arguments, in the same allocation as the record.
  int num_args;
  svalue_t args[];
};

// Schedules fun (a string or function pointer value) in ob after
// delay_msecs (>= 0).  fun and the num_args values at args move into the
// call-out (each left as 0).  Returns the handle.  Raises the call_out(0)
// nesting error, and then takes nothing.
LPC_INT new_call_out(object_t *ob, svalue_t *fun, int64_t delay_msecs, int num_args,
                     svalue_t *args, bool walltime);

// Remaining seconds of ob's newest call-out of that name / of that handle,
// or -1 when there is none.
LPC_INT find_call_out(object_t *ob, const char *name);
LPC_INT find_call_out_by_handle(object_t *ob, LPC_INT handle);
// The same, also removing the call-out found.
LPC_INT remove_call_out(object_t *ob, const char *name);
LPC_INT remove_call_out_by_handle(object_t *ob, LPC_INT handle);
// Removes every call-out that ob owns; the number removed.
int remove_all_call_out(object_t *ob);
// Removes the call-outs whose owner is gone and forgets saved command givers
// that were destructed.  Part of reclaim_objects.
void reclaim_call_outs();
// Releases every pending call-out without running it (shutdown); the count.
int clear_call_outs();

// Sets the counter that handles are made from (1 .. 2^32 - 1; it wraps to 1
// after the last); tests use it to reach the wrap.
void set_call_out_handle_counter(uint64_t counter);

// Figures for the status reports.
size_t num_pending_call_outs();
size_t call_out_bytes();  // records with their argument slots
size_t call_out_handle_buckets();
float call_out_handle_load_factor();
// Each owner keeps its call-outs' list head itself: the owner "buckets" are
// the objects with pending call-outs, the load factor call-outs per owner.
size_t call_out_owner_buckets();
float call_out_owner_load_factor();
