// Defines nothing but create: replaceable by its (absent) parent.
void create() {}
