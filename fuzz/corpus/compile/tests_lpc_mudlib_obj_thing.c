// An object outside /test/: the master gives it the uid "Harness".
void create() {}
