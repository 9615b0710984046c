// The master answers this object's #include with a name holding a NUL byte
// (test/names_with_nul.c): cut there, it would name ok.h.
#include "nul_missing.h"

int loaded() { return 1; }
