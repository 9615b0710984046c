// A user of the line-editor tests: "edit <file>" starts an editor session
// with both callbacks ("edit" alone one without a file), "inedit" reports
// in_edit(); every other line is echoed back; "quit" destructs the user,
// "move" hands the connection to a new user object.  A user is no wizard
// until it types "wizard", so its sessions are restricted to the file they
// opened.  "redestruct exit" ("redestruct write") makes the exit (write)
// callback destruct the user again; "litter" destructs 100 clones, and
// "objects" reports the object count of mud_status() after reclaim_objects()
// has queued the sweep; "nul callbacks" reports what ed() says to callback
// names holding a NUL byte.
private string redestruct;

void logon() { write("ready\n"); }

int write_cb(string file, int done) {
  debug_message(sprintf("write_cb %s %d", file, done));
  if (redestruct == "write") destruct(this_object());
  return 1;
}

void exit_cb() {
  debug_message("exit_cb");
  write("exit callback ran\n");
  if (redestruct == "exit") destruct(this_object());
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
  } else if (input[0..10] == "redestruct ") {
    redestruct = input[11..];
    write("redestruct " + redestruct + "\n");
  } else if (input == "litter") {
    for (int i = 0; i < 100; i++) destruct(clone_object("/user"));
    write("littered\n");
  } else if (input == "objects") {
    reclaim_objects();
    foreach (string line in explode(mud_status(1), "\n")) {
      string *words = filter(explode(line, " "), (: sizeof($1) :));
      if (sizeof(words) && words[0] == "Objects") write(sprintf("objects %s\n", words[1]));
    }
  } else if (input == "nul callbacks") {
    write(sprintf("%O\n", ({ catch(ed("/notes.txt", "exit_cb\0x")),
                             catch(ed("/notes.txt", "write_cb\0x", "exit_cb")),
                             catch(ed("/notes.txt", "write_cb", "exit_cb\0x", 1)) })));
  } else if (input == "inedit") {
    write(sprintf("in_edit %O\n", in_edit()));
  } else {
    write("echo " + input + "\n");
  }
  return 1;
}
