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

// A key typed after "get char", by its code.
void got_char(string key) { say_log(sprintf("key %d", key[0])); }

// After "get keys" every key is taken by a get_char of its own, counted, not
// logged: the keys must run through the alphabet from "a".  "." ends them
// and logs how many came and how many were not the letter due.
int keys, keys_misplaced;

void got_key(string key) {
  if (key == ".") {
    say_log(sprintf("keys %d misplaced %d", keys, keys_misplaced));
    keys = keys_misplaced = 0;
    return;
  }
  if (key[0] != 'a' + keys % 26) keys_misplaced++;
  keys++;
  get_char("got_key");
}

// After "count" lines are counted, not logged: they must be the numbers of
// nine digits from 0 on.  "count end" logs how many came and how many were
// not the number due.
int counting, counted, counted_misplaced;

int count_line(string line) {
  if (line == "count end") {
    say_log(sprintf("counted %d misplaced %d", counted, counted_misplaced));
    counting = 0;
    return 1;
  }
  if (line != sprintf("%09d", counted)) counted_misplaced++;
  counted++;
  return 1;
}

void resolved(mixed name, mixed address, int key) {
  say_log(sprintf("resolved %O %O %O", name, address, key));
}

// Sends n bytes of "x" in pieces.
void big(int n) {
  string piece = sprintf("%65536s", "");
  while (n > 0) {
    write(n >= 65536 ? piece : piece[0..n - 1]);
    n -= 65536;
  }
}

// Every line is handled here (the result 1): none goes on to the command
// parser.
int process_input(mixed input) {
  object other;
  mixed err, result;
  if (counting && stringp(input)) return count_line(input);
  if (bufferp(input)) {
    say_log("buffer " + hex(input) + (this_player() == this_object() ? "" : " without this_player"));
    receive(input);
    return 1;
  }
  // A line longer than a page is logged by its length and its end.
  say_log(sprintf("input %s%s",
                  stringp(input) && strlen(input) > 4096
                      ? sprintf("%d characters ending %O", strlen(input), input[<8..])
                      : sprintf("%O", input),
                  this_player() == this_object() ? "" : " without this_player"));
  if (!stringp(input)) return 1;
  if (input == "count") {
    counting = 1;
    counted = counted_misplaced = 0;
  } else if (input[0..5] == "snoop ") {
    say_log(sprintf("snoop gives %O", snoop(this_object(), load_object(input[6..]))));
  } else if (input == "unsnoop") {
    say_log(sprintf("unsnoop gives %O", snoop(this_object())));
  } else if (input[0..4] == "exec ") {
    other = load_object(input[5..]);
    say_log(sprintf("exec gives %O", exec(other, this_object())));
  } else if (input == "query") {
    say_log(sprintf("query_snoop %O query_snooping %O", query_snoop(this_object()),
                    query_snooping(this_object())));
  } else if (input[0..4] == "echo ") {
    write(replace_string(replace_string(input[5..], "\\n", "\n"), "\\r", "\r"));
  } else if (input[0..3] == "big ") {
    big(to_int(input[4..]));
  } else if (input[0..7] == "resolve ") {
    say_log(sprintf("resolve key %O", resolve(input[8..], "resolved")));
  } else if (input[0..8] == "encoding ") {
    err = catch(result = set_encoding(input[9..]));
    say_log(sprintf("set_encoding %O query_encoding %O", err || result, query_encoding()));
  } else if (input[0..6] == "reload ") {
    err = catch(sys_reload_tls(to_int(input[7..])));
    say_log(sprintf("reload gives %O", err));
  } else if (input == "get char") {
    get_char("got_char");
  } else if (input == "get keys") {
    get_char("got_key");
  } else if (input == "ip") {
    say_log(sprintf("ip %O", query_ip_number()));
  } else if (input == "quit") {
    destruct(this_object());
  }
  return 1;
}
