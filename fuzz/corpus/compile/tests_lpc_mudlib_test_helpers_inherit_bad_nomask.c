/* Redefines seal() over an inherited one that sealed.c marks nomask, which the modifier forbids. */
inherit "/test/helpers/inherit/sealed";
int seal() { return 2; }
