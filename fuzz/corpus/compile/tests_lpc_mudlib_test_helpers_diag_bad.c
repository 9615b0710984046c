// Two compile errors for test/diagnostics.c.
int f() { return nosuch; }
int g() { return 1 }
