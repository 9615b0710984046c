// A program with two inherits, a class, an initialised and a private
// variable, for the introspection efuns.
inherit "/test/helpers/introspect/base_a";
inherit "/test/helpers/introspect/base_b";

class point {
  int x;
  string *tags;
}

int own = 1;
private int secret = 7;

void create() {}
int own_fn(int a, int b) { return a + b; }
mixed fetch(string name) { return fetch_variable(name); }
function make_pointer() { return (: own_fn :); }
