// A player of the call-out chain test.  "chain" starts the builder's chain
// in /chain; "ping N" answers at once with the chain's progress and how many
// of N zero-delay call-outs of its own the player could make; "rearm ROUTE"
// starts a chain of /rearm that comes back by ROUTE, "again" is the answer
// it asks for, and "halt" ends it; "probe" asks the chain's questions of
// its pending step.
object rearm;

void logon() { tell_object(this_object(), "ready\n"); }

void marked(string how) {
  debug_message(sprintf("marked by %s after step %d beats %d\n", how, "/chain"->query_steps(),
                        "/chain"->query_beats()));
}

// n zero-delay call-outs, by game tick and by the wall clock in turn: how
// many were made before the limit refused one.
int mark(int n) {
  int i;
  for (i = 0; i < n; i++) {
    if (catch(i % 2 ? call_out_walltime("marked", 0, "wall clock") : call_out("marked", 0, "call_out")))
      break;
  }
  return i;
}

int process_input(string line) {
  int n;
  string how;
  if (line == "chain") {
    "/chain"->start();
    tell_object(this_object(), "started\n");
  } else if (sscanf(line, "rearm %s", how) == 1) {
    rearm = new("/rearm");
    rearm->start(how, this_object());
  } else if (line == "again") {
    rearm->again();
  } else if (line == "probe") {
    tell_object(this_object(), sprintf("probe step %d beats %d: %s\n", "/chain"->query_steps(),
                                       "/chain"->query_beats(), "/chain"->probe()));
  } else if (line == "halt") {
    destruct(rearm);
    tell_object(this_object(), "halted\n");
  } else if (sscanf(line, "ping %d", n) == 1) {
    tell_object(this_object(), sprintf("pong step %d beats %d made %d\n", "/chain"->query_steps(),
                                       "/chain"->query_beats(), mark(n)));
  }
  return 1;
}
