// Simulated efuns of the shell's test world.
int twice(int x) { return x * 2; }
