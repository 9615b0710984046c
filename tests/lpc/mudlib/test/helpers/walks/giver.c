// Gives a living that arrives beside it the action "zap", bound to a closure
// that nothing else holds.  The action moves this object away, which takes
// the action, and with it the closure, from the living while the closure
// runs; then it lists the call frames, the closure's among them.
mixed *trace;

void move(object dest) { move_object(dest); }

int leave_and_list(mixed arg) {
  move_object(clone_object("/test/helpers/world/thing"));
  trace = dump_trace();
  return 1;
}

void init() { add_action((: leave_and_list($1) :), "zap"); }

mixed *query_trace() { return trace; }
