// The master answers this object's creator_file with a name holding a NUL byte
// (test/names_with_nul.c).
int loaded() { return 1; }
