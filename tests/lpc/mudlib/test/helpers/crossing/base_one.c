// A base of one function.
int one() { return 1; }
