// Inherited beside base.c, with a variable of the same name as one of its.
string shared;

void set_label(string s) { shared = s; }
string query_label() { return shared; }
