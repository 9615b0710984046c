// A builder's long job in steps: each step is 150 ms of work that queues the
// next with call_out(0), so the whole chain runs in one game tick until the
// nesting limit ends it.  Heart beats count the ticks.
int steps, beats;

void create() { set_heart_beat(1); }
void heart_beat() { beats++; }

int query_steps() { return steps; }
int query_beats() { return beats; }

void loop() {
  int until = time_ns() + 150000000;
  while (time_ns() < until)
    ;
  steps++;
  debug_message(sprintf("step %d beats %d\n", steps, beats));
  call_out("loop", 0);
}

void start() {
  steps = 0;
  call_out("loop", 0);
}
