// A user object of the connection tests: everything it receives goes to the
// debug log, tagged with its name, so the tests read what the driver
// delivered.  A few lines are commands to the object itself.
void say_log(string text) { debug_message(sprintf("%O %s", this_object(), text)); }

void logon() { say_log("logon"); }
void net_dead() { say_log("net_dead"); }
void receive_snoop(string text) { say_log(sprintf("snooped %O", text)); }

string hex(buffer b) {
  string out = "";
  foreach (int byte in b) out += sprintf("%02x", byte);
  return out;
}

// Every line is handled here (the result 1): none goes on to the command
// parser.
int process_input(mixed input) {
  object other;
  if (bufferp(input)) {
    say_log("buffer " + hex(input));
    return 1;
  }
  say_log(sprintf("input %O", input));
  if (!stringp(input)) return 1;
  if (input[0..5] == "snoop ") {
    say_log(sprintf("snoop gives %O", snoop(this_object(), load_object(input[6..]))));
  } else if (input == "unsnoop") {
    say_log(sprintf("unsnoop gives %O", snoop(this_object())));
  } else if (input[0..4] == "exec ") {
    other = load_object(input[5..]);
    say_log(sprintf("exec gives %O", exec(other, this_object())));
  } else if (input == "query") {
    say_log(sprintf("query_snoop %O query_snooping %O", query_snoop(this_object()),
                    query_snooping(this_object())));
  } else if (input == "quit") {
    destruct(this_object());
  }
  return 1;
}
