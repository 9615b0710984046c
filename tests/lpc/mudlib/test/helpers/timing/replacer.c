// Asks for replacements of its program; the name decides which.
inherit "/test/helpers/timing/owner";
void replace(string name) { replace_program(name); }
