// An object to be destructed.
int query_alive() { return 1; }
