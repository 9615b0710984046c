// The master answers this object's include path with a directory holding a
// NUL byte (test/names_with_nul.c): cut there, it would name inc/.
#include <nul_inc.h>

int loaded() { return 1; }
