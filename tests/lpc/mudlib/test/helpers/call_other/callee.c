// Functions reached by call_other, for what a callee sees and does: who
// called it, errors, a return from inside a catch, collected and default
// arguments, fewer or more arguments than declared, destructing its caller or itself.
mixed *context() {
  return ({ previous_object(), origin(), this_object(), call_stack(2)[0..1] });
}
void fail(string msg) { error(msg); }
int return_inside_catch(int x) {
  catch {
    return x + 1;
  };
  return 0;
}
mixed *pair(mixed a, mixed b) { return ({ a, b }); }
mixed *pair_and_local(mixed a, mixed b) {
  mixed c = ({ a, b });
  return ({ c, undefinedp(b) });
}
mixed collect(mixed first, mixed *rest...) { return ({ first, rest }); }
int scaled(int a, int by: (: 10 :)) { return a * by; }
int destruct_caller() {
  destruct(previous_object());
  return 7;
}
int destruct_self() {
  destruct(this_object());
  return 8;
}
