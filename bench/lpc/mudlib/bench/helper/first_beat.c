// First in the heart beat queue: a cycle of the benchmark begins.
object bench;
void create() { set_heart_beat(1); }
void set_bench(object ob) { bench = ob; }
void heart_beat() { bench->cycle_begins(); }
