// Loaded by the master's preload list before the first snippet.
int loaded = 1;
