// size objects with a heart beat every cycle, for cycles() cycles.  A marker
// object before them and one after time each cycle, so the wait between
// ticks is not counted.
#define GAMETICK_MSEC (256 + 24)
#define HEARTBEAT_MSEC (256 + 25)

object *beaters = ({});
int cycle_start, cycle_ns, cycles_done;

int cycles() { return 100; }
string bench_name() { return "heart_beats"; }

void prepare(int n) {
  int i;
  // One cycle per tick and the shortest tick; the timer reads it when the
  // main loop starts, after this.
  set_config(GAMETICK_MSEC, 1);
  set_config(HEARTBEAT_MSEC, 1);
  load_object("/bench/helper/first_beat")->set_bench(this_object());
  // Objects of one program, made by the master's compile_object.
  for (i = 0; i < n; i++) beaters += ({ load_object("/bench/beater/" + i) });
  load_object("/bench/helper/last_beat")->set_bench(this_object());
}

void cycle_begins() { cycle_start = time_ns(); }

void cycle_ends() {
  int sum;
  cycle_ns += time_ns() - cycle_start;
  if (++cycles_done < cycles()) return;
  foreach (object ob in beaters) sum += ob->query_beats();
  debug_message(sprintf("BENCH %s %d %d", bench_name(), sum, cycle_ns));
  shutdown(0);
}

int start(int n) { return 1; }
