// A player of the database tests: each line is a command on the player's
// own database handle.  Every answer goes back on the player's connection
// and, tagged with the player's object name, to the driver's output, where
// the tests read the order in which things happened.
private mixed handle;

private void answer(string text) {
  tell_object(this_object(), text + "\n");
  debug_message(sprintf("%s %s", file_name(this_object()), replace_string(text, "\n", "|")));
}

void logon() { answer("ready"); }

int process_input(string line) {
  string arg = "";
  mixed err;
  sscanf(line, "%*s %s", arg);
  switch (explode(line + " ", " ")[0]) {
  case "connect":
    handle = db_connect("", arg);
    answer(sprintf("connected %O", handle));
    break;
  case "sql":
    err = catch(answer(sprintf("sql %O %O", db_exec(handle, arg), db_fetch(handle, 1)[0])));
    if (err) answer("sql error " + err);
    break;
  case "async":
    async_db_exec(handle, arg, (: answer("async " + $1) :));
    answer("queued");
    break;
  case "status":
    answer("status " + db_status());
    break;
  case "shutdown":
    shutdown(0);
    break;
  }
  return 1;
}
