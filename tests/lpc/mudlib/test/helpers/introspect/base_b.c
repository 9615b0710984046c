// Inherited second by top.c.
int b1;
string fb() { return "b"; }
