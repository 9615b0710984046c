// heart_beats over twice the cycles: the difference of the two counts the
// heart beats alone, without making the objects.
inherit "/bench/heart_beats";

int cycles() { return 200; }
string bench_name() { return "heart_beats_x2"; }
