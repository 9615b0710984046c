// Default arguments in a program that inherits a base of one function.
inherit "/test/helpers/crossing/base_one";

int f(int x: (: 10 :)) { return x; }
function pointer() { return (: f :); }
