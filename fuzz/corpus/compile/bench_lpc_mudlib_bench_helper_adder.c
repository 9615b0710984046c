// The other object of the call_other benchmark.
int add(int a, int b) { return a + b; }
