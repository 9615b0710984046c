// Last in the heart beat queue: a cycle of the benchmark ends.
object bench;
void create() { set_heart_beat(1); }
void set_bench(object ob) { bench = ob; }
void heart_beat() { bench->cycle_ends(); }
