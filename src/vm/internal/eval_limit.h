// The evaluation deadline: each top-level execution of LPC may run for at
// most max_eval_cost microseconds of wall-clock time.  A one-shot monotonic
// timer sets `outoftime` when the time is up; the interpreter loop tests that
// flag once per instruction, so the limit costs nothing while code runs.
#pragma once

#include <cstdint>

#include "vm/internal/simulate.h"

// Arms the deadline `usec` microseconds from now and clears outoftime.
// 0 disarms it (no limit).
void set_eval(uint64_t usec);
// Microseconds left before the deadline; 0 when it has passed or none is set.
int64_t get_eval();
// Arms the deadline from max_eval_cost when no LPC frame is active: native
// code entering LPC at the top level starts a new execution.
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
