// What the master's answers cut at a NUL would inherit (test/names_with_nul.c).
int loaded() { return 1; }
