// One object of the heart_beats benchmark.
int beats;
void create() { set_heart_beat(1); }
void heart_beat() { beats++; }
int query_beats() { return beats; }
