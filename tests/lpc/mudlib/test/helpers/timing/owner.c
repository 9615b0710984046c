// An object that schedules call-outs of its own when asked.
int schedule(string fun, mixed delay) { return call_out(fun, delay); }
int find(mixed what) { return find_call_out(what); }
int remove(mixed what) { return remove_call_out(what); }
void beat(int n) { set_heart_beat(n); }
void heart_beat() {}
void tick() {}
