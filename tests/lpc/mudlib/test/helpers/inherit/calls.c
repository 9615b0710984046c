// Runs counter's code, inherited at offsets, calling back into its own step().
inherit "/test/helpers/inherit/base";
inherit "/test/helpers/inherit/counter";

int own = 100;
string *seen;
int step(int n) {
  seen = call_stack(2)[0..2];
  return n * own + level;
}
mixed run(int n) { return ({ count(n), total, own, level, seen }); }
