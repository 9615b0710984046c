// A player of the lookup test.  "resolve" asks for two names, one answered
// inside the call (its callback waits for the next tick) and one the
// resolver may still be asking about; "resolve and stop" asks the same and
// stops the driver in the same command.
void logon() { tell_object(this_object(), "ready\n"); }

void answered(string name, string address, int key) { debug_message("answered " + key + "\n"); }

void ask() {
  resolve("127.0.0.1", "answered");
  resolve("lookup-test.invalid", "answered");
}

int process_input(string line) {
  if (line == "resolve") {
    ask();
    tell_object(this_object(), "asked\n");
  } else if (line == "resolve and stop") {
    ask();
    shutdown(0);
  }
  return 1;
}
