// A player of the special-file tests.  Each line is a command that answers
// with lines of its own; "ping" shows that the main loop still serves.
#define FIFO "/data/fifo"

private string flat(mixed v) {
  return replace_string(sprintf("%O", v), "\n", "|");
}

void logon() { write("ready\n"); }

// n reads of the FIFO, then one of a plain file: every callback answers.
void reads(int n) {
  object me = this_object();
  for (int i = 0; i < n; i++)
    async_read(FIFO, (: tell_object($(me), sprintf("fifo read %d %s\n", $(i), flat($1))) :));
  async_write(FIFO, "x", 0, (: tell_object($(me), "fifo write " + flat($1) + "\n") :));
  async_read("/data/plain.txt", (: tell_object($(me), "plain read " + flat($1) + "\n") :));
}

// Every synchronous file efun that opens a name, on the FIFO, with its
// result or its error.
void efuns() {
  mixed *cases = ({
    ({ "read_bytes", (: read_bytes(FIFO, 0, 10) :) }),
    ({ "read_buffer", (: read_buffer(FIFO, 0, 10) :) }),
    ({ "read_file", (: read_file(FIFO) :) }),
    ({ "read_file lines", (: read_file(FIFO, 2, 1) :) }),
    ({ "write_bytes", (: write_bytes(FIFO, 0, "x") :) }),
    ({ "write_file", (: write_file(FIFO, "x") :) }),
    ({ "file_length", (: file_length(FIFO) :) }),
    ({ "cp from", (: cp(FIFO, "/data/copy") :) }),
    ({ "cp to", (: cp("/data/plain.txt", FIFO) :) }),
    ({ "restore_object", (: restore_object(FIFO) :) }),
    ({ "compress_file", (: compress_file(FIFO, "/data/packed.gz") :) }),
    ({ "load_object", (: load_object("/data/fifo.c") :) }),
    ({ "include", (: load_object("/data/includer") :) }),
  });
  foreach (mixed *c in cases) {
    mixed result;
    mixed err = catch(result = evaluate(c[1]));
    write(c[0] + " " + (err ? "error " + flat(err) : flat(result)) + "\n");
  }
  write("efuns done\n");
}

int process_input(string line) {
  int n;
  if (line == "ping") write("pong\n");
  else if (sscanf(line, "reads %d", n) == 1) reads(n);
  else if (line == "efuns") efuns();
  return 1;
}
