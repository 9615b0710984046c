// size clones made and destructed in batches of 2,000, one batch per main
// loop turn (a call-out due in the next tick), as a builder's loop driven by
// call-outs or commands does.  The runner reads the peak memory of the
// process; the time is that of the batches, not the waits between them.
#define GAMETICK_MSEC (256 + 24)
#define BATCH 2000

int left, made, work_ns;

void prepare(int n) {
  // The shortest tick, so the waits are short; the timer reads it when the
  // main loop starts, after this.
  set_config(GAMETICK_MSEC, 1);
  load_object("/bench/helper/churner");
}

void batch() {
  int i, t0 = time_ns();
  for (i = 0; i < BATCH && left > 0; i++, left--) {
    destruct(clone_object("/bench/helper/churner"));
    made++;
  }
  work_ns += time_ns() - t0;
  if (left > 0) {
    call_out("batch", 0.001);
    return;
  }
  debug_message(sprintf("BENCH destruct_memory %d %d", made, work_ns));
  shutdown(0);
}

int start(int n) {
  left = n;
  call_out("batch", 0.001);
  return 1;
}
