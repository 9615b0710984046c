// size call-outs scheduled in one go, due in the next tick, where they all
// fire in one batch.  The time is the scheduling plus the firing, not the
// wait for the tick.
int size, fired, sum, schedule_ns, first_fired;

// The shortest tick, so the wait is short too; the timer reads it when the
// main loop starts, after this.
void prepare(int n) { set_config(256 + 24, 1); }

void tick(int i) {
  if (!fired) first_fired = time_ns();
  sum += i;
  if (++fired < size) return;
  debug_message(sprintf("BENCH call_outs %d %d", sum, schedule_ns + time_ns() - first_fired));
  shutdown(0);
}

int start(int n) {
  int i, t0 = time_ns();
  size = n;
  for (i = 0; i < n; i++) call_out("tick", 0.001, i);
  schedule_ns = time_ns() - t0;
  return 1;
}
