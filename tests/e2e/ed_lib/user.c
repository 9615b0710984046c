// A user of the line-editor tests: "edit <file>" starts an editor session
// with both callbacks ("edit" alone one without a file), "inedit" reports
// in_edit(); every other line is echoed back; "quit" destructs the user,
// "move" hands the connection to a new user object.  A user is no wizard
// until it types "wizard", so its sessions are restricted to the file they
// opened.
void logon() { write("ready\n"); }

int write_cb(string file, int done) {
  debug_message(sprintf("write_cb %s %d", file, done));
  return 1;
}

void exit_cb() {
  debug_message("exit_cb");
  write("exit callback ran\n");
}

int process_input(string input) {
  if (input == "edit") {
    ed();
  } else if (input[0..4] == "edit ") {
    ed(input[5..], "write_cb", "exit_cb");
  } else if (input == "wizard") {
    enable_wizard();
    write("wizard now\n");
  } else if (input == "move") {
    object other = clone_object("/user");
    write(sprintf("exec %O\n", exec(other, this_object())));
  } else if (input == "quit") {
    destruct(this_object());
  } else if (input == "inedit") {
    write(sprintf("in_edit %O\n", in_edit()));
  } else {
    write("echo " + input + "\n");
  }
  return 1;
}
