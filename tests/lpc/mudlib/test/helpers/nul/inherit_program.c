// The master answers this object's inherit with a name holding a NUL byte
// (test/names_with_nul.c): cut there, it would name base.
inherit "/test/helpers/nul/nul_missing";
