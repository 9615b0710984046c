// A user of the appends beside a slow disk: each line is a command, each
// answer goes back on the connection and to the driver's output.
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
  }
  return 1;
}
