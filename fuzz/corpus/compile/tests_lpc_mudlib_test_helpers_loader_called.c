// Loaded by the first call made to it by name.
int twice(int x) { return 2 * x; }
