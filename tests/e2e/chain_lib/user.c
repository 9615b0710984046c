// A player of the call-out chain test.  "chain" starts the builder's chain
// in /chain; "ping" answers at once with the chain's progress and asks the
// chain for a zero-delay call-out of its own.
void logon() { tell_object(this_object(), "ready\n"); }

int process_input(string line) {
  switch (line) {
  case "chain":
    "/chain"->start();
    tell_object(this_object(), "started\n");
    break;
  case "ping":
    tell_object(this_object(), sprintf("pong step %d beats %d\n", "/chain"->query_steps(),
                                       "/chain"->query_beats()));
    "/chain"->mark();
    break;
  }
  return 1;
}
