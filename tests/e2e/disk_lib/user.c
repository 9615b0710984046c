// A user of the appends beside a slow disk and of the failed moves beside a
// busy one: each line is a command, each answer goes back on the connection
// and to the driver's output.
private void answer(string text) {
  tell_object(this_object(), text + "\n");
  debug_message(text);
}

void logon() { answer("ready"); }

private string text_of(int size) {
  string text = "x";
  while (strlen(text) < size) text += text;
  return text[0..size - 1];
}

int process_input(string line) {
  int n;
  // A move from another volume onto the link /disk/ln<n>, and a write_file
  // over /disk/f<n>, each of which the full disk refuses.
  if (sscanf(line, "move %d", n) == 1) {
    debug_message("moving");
    answer(sprintf("move %d %d", n, rename("/src/big", sprintf("/disk/ln%d", n))));
    return 1;
  }
  if (sscanf(line, "replace %d", n) == 1) {
    debug_message("replacing");
    answer(sprintf("replace %d %d", n, write_file(sprintf("/disk/f%d", n), read_file("/src/big"), 1)));
    return 1;
  }
  switch (line) {
  case "slow":
    // Four megabytes appended on the slow disk, in a worker.
    async_write("/slow/log.txt", text_of(4 * 1024 * 1024), 0, (: answer(sprintf("slow %O", $1)) :));
    answer("queued");
    break;
  case "fail":
    // An append that the full disk refuses.
    debug_message("appending");
    answer(sprintf("append %d", write_file("/disk/full.txt", text_of(256 * 1024))));
    break;
  case "ping":
    answer("pong");
    break;
  case "stop":
    shutdown(0);
    break;
  }
  return 1;
}
