// The master answers this object's object_name with a name holding a NUL
// byte (test/names_with_nul.c).
int loaded() { return 1; }
