// A player of the endless-file tests.  "row NAME" runs one read of the table
// in read_row and answers "NAME result ..." or "NAME error ..."; "ping"
// shows that the main loop still serves.
#define PAGEMAP "/data/pagemap"
#define SPARSE "/data/sparse"
#define LATER "answered later"

nosave private string running;   // the row in progress
nosave private int usual_limit;  // the configured evaluation limit

private string flat(mixed v) {
  if (objectp(v)) return file_name(v);
  return replace_string(sprintf("%O", v), "\n", "|");
}

void logon() {
  usual_limit = max_eval_cost();
  write("ready\n");
}

private void report(string what) { tell_object(this_object(), running + " " + what + "\n"); }

// From the master's error handler: the row raised an error.
void row_failed(string err) {
  set_eval_limit(usual_limit);
  clear_debug_level("LPC");
  clear_debug_level("LPC_line");
  report("error " + flat(err));
}

void inflate_bomb() {
  set_eval_limit(usual_limit);  // for the executions after this one
  report("result " + flat(restore_object("/data/bomb")));
}

private mixed read_row(string name) {
  switch (name) {
  case "file_length pagemap": return file_length(PAGEMAP ".c");
  case "file_length sparse": return file_length(SPARSE ".c");
  case "load_object pagemap": return load_object(PAGEMAP ".c");
  case "load_object sparse": return load_object(SPARSE ".c");
  case "include pagemap": return load_object("/data/include_pagemap");
  case "include sparse": return load_object("/data/include_sparse");
  case "macro note": return load_object("/data/macro_note");
  case "restore_object pagemap": return restore_object(PAGEMAP);
  case "restore_object bomb":
    // A call-out is a new execution, under the limit in force when it
    // starts: 2 ms, far less than inflating the bomb towards a gigabyte.
    set_eval_limit(2000);
    call_out("inflate_bomb", 0);
    return LATER;
  case "load traced": return load_object("/data/traced");
  case "trace traced":
    // The source-line trace reads the line it shows from the program's
    // file, which the test has replaced since the compile.
    set_debug_level("LPC");
    set_debug_level("LPC_line");
    return "/data/traced"->run();
  case "read_file pagemap": return read_file(PAGEMAP ".c");
  case "read_file sparse": return strlen(read_file(SPARSE ".c"));
  case "read_bytes sparse": return read_bytes(SPARSE ".c", 0, 4096);
  case "async_read pagemap":
    async_read(PAGEMAP ".c", (: report("result " + flat($1)) :));
    return LATER;
  }
  error("no row " + name + "\n");
}

// A row's error reaches row_failed through the master: the evaluation
// limit's cannot be caught here.
int process_input(string line) {
  string name;
  if (line == "ping") {
    write("pong\n");
  } else if (sscanf(line, "row %s", name) == 1) {
    running = name;
    mixed result = read_row(name);
    if (result != LATER) report("result " + flat(result));
  }
  return 1;
}
