// The count of zero-delay call-outs that "call_out(0) nest level" bounds.
// It is kept per round of work: one game tick's own work, together with what
// the main loop served before the tick began, is one round.  A long tick
// pauses between its slices so that the loop can serve input, wall-clock
// events and finished requests meanwhile; what the loop serves then belongs
// to the round after the tick, as if it had been served after it.  The work
// it queues for the current tick (zero-delay call-outs by game tick, tick
// events of 0 ticks) still runs in this tick, in the round it was queued
// in, and once such work has started, what the loop serves next belongs to
// a round after that one.  So a chain of zero-delay call-outs meets the
// limit at the same step whatever other players do meanwhile, and their
// call-outs are never refused for it.  Main thread only.
#pragma once

#include <cstdint>

// The round of the work running now.
uint32_t zero_delay_round();

// Counts one zero-delay call-out in the round of the work running now;
// past the level, raises "Nesting call_out(0) level limit exceeded" and
// counts nothing.
void count_zero_delay_call_out();

// Runs work queued for the current tick in the round it was queued in, for
// the scope's life; work of a round this tick no longer holds stays in the
// round running now.
class zero_delay_round_scope {
 public:
  explicit zero_delay_round_scope(uint32_t round);
  ~zero_delay_round_scope();
  zero_delay_round_scope(const zero_delay_round_scope &) = delete;
  zero_delay_round_scope &operator=(const zero_delay_round_scope &) = delete;

 private:
  uint32_t saved_;
};

// The tick queue's steps through one tick: its work begins or goes on after
// a pause; it pauses with work of the tick left; it is done.
void zero_delay_tick_runs();
void zero_delay_tick_pauses();
void zero_delay_tick_done();
