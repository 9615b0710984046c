// Default arguments, defaults calling inherited code, a class of the base
// and a "::" call, in a program that inherits a base of three functions.
inherit "/test/helpers/crossing/base_three";

int f(int x: (: 10 :)) { return x; }
string g(string s, int n: (: one() + two() :), class note c: (: new(class note, text: "d") :)) {
  return s + n + c->text;
}
function pointer() { return (: f :); }
function g_pointer() { return (: g, "p" :); }

// Everything said goes to the base's list too; "die" ends the listener
// inside its own callback.
void catch_tell(string s) {
  ::catch_tell(s);
  if (s == "die") destruct(this_object());
}
