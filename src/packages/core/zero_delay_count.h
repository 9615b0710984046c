// The count of zero-delay call-outs that "call_out(0) nest level" bounds.
// It is kept per game tick: the zero-delay call-outs a tick's own work makes
// count together with those made while the loop waited for the tick (after
// the tick before it, and in that tick's pauses).  What the loop serves
// while a long tick is paused queues its work for the next tick
// (tick_queue_now in backend.h) and counts with it, so a chain of zero-delay
// call-outs meets the limit at the same step whatever the loop serves
// meanwhile, and what it serves is never refused for the chain.  Main
// thread only.
#pragma once

// Counts one zero-delay call-out for the tick tick_queue_now() names; past
// the level, raises "Nesting call_out(0) level limit exceeded" and counts
// nothing.  The first of a tick is always let through.
void count_zero_delay_call_out();
