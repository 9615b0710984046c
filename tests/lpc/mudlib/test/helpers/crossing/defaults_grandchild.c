// Defaults of a program two inherits away, and a redefinition with a
// default of its own.
inherit "/test/helpers/crossing/defaults_three";

int f(int x: (: 20 + one() :)) { return ::f(x); }
int inherited_g() { return sizeof(g("q")); }
