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

// A player's questions, asked while the chain holds its tick: the pending
// step, which the tick made with delay 0, as find_call_out and call_out_info
// see it; a call-out of 2 s made now; and remove_call_out of the step, which
// ends the chain.
string probe() {
  mixed *rows = filter(call_out_info(), (: $1[0] == this_object() && $1[1] == "loop" :));
  call_out("later", 2);
  return sprintf("find %d info %s later %d remove %d", find_call_out("loop"),
                 implode(map(rows, (: sprintf("%d", $1[2]) :)), ","), find_call_out("later"),
                 remove_call_out("loop"));
}

void start() {
  steps = 0;
  call_out("loop", 0);
}
