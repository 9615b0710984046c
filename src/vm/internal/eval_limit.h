// The evaluation deadline: each top-level execution of LPC may run for at
// most max_eval_cost microseconds of wall-clock time.  A one-shot monotonic
// timer sets `outoftime` when the time is up; the interpreter loop tests that
// flag once per instruction, so the limit costs nothing while code runs.
//
// Once an evaluation's deadline has passed, native code may still have to
// run LPC inside it: the deferred calls of the frames it unwinds, the
// master's error handler for its limit error, the shutdown's shout, a
// snooper's copy of a message, a native callback.  Such code never clears
// the flag itself: it holds an eval_reentry_t, which runs the call under the
// evaluation's grace, one more max_eval_cost shared by all of them and given
// once per top-level evaluation.  When that too is spent the flag stays set:
// the caller passes the call over, or LPC called anyway stops at its first
// instruction with the limit's error.
#pragma once

#include <cstdint>

#include "vm/internal/simulate.h"

// Arms the deadline `usec` microseconds from now and clears outoftime: a new
// top-level evaluation, with its grace not yet used.  0 disarms it (no limit).
void set_eval(uint64_t usec);
// reset_eval_cost(): the running evaluation gets a new deadline of
// max_eval_cost from now, every time, and outoftime is cleared.  Its grace
// is not given back.
void renew_eval();
// Microseconds left before the deadline; 0 when it has passed or none is set.
int64_t get_eval();
// Whether LPC called now runs inside an evaluation: a frame is active, or
// native code holds one open (eval_scope_t).  Otherwise the next entry into
// LPC starts a new one.
bool in_evaluation();
// Arms the deadline from max_eval_cost when no evaluation is running:
// native code entering LPC at the top level starts a new execution.
void start_eval_if_top_level();
// Raises the evaluation-limit error; called once outoftime is seen, by the
// interpreter and by native work that can run long (compiles, long efun loops).
[[noreturn]] void eval_limit_reached();
// The interpreter's own test, for native loops whose work can grow faster
// than their input (a row of an edit distance, a pass of a sort, an element
// of a grouping): one read of a flag, cheap enough to make every time round.
inline void check_eval_limit() {
  if (outoftime) eval_limit_reached();
}

// Native work at the top level that calls LPC several times as one
// evaluation (the shutdown's shout, a line typed into the editor): one
// deadline for the whole, which the calls inside do not renew.  Inside a
// running evaluation it changes nothing.
class eval_scope_t {
 public:
  eval_scope_t();
  ~eval_scope_t();
  eval_scope_t(const eval_scope_t &) = delete;
  eval_scope_t &operator=(const eval_scope_t &) = delete;

 private:
  bool opened_;
};

// Held by native code around a call into LPC, in place of clearing
// outoftime.  At the top level the flag is cleared (the call arms a deadline
// of its own).  Inside an evaluation whose limit has not been reached the
// call runs under the deadline in force.  Inside one whose limit has passed
// (the flag set, or its error unwinding) the call runs under the grace; when
// the grace is spent the flag stays set.  On leaving, a flag that was set is
// set again, so the evaluation around still stops; one raised meanwhile stays.
class eval_reentry_t {
 public:
  eval_reentry_t() : saved_(outoftime) {
    if (saved_ | max_eval_error) enter();
  }
  ~eval_reentry_t() {
    if (saved_) outoftime = 1;
  }
  eval_reentry_t(const eval_reentry_t &) = delete;
  eval_reentry_t &operator=(const eval_reentry_t &) = delete;
  // False when the limit and the grace are both spent: LPC called now stops
  // at once; a caller that can pass the call over does so.
  bool granted() const { return granted_; }

 private:
  void enter();
  int saved_;
  bool granted_ = true;
};
