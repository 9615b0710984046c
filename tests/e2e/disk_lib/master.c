// Master of the full-disk tests.  The driver is started with "-f" naming a
// scenario; every result is printed on a line of its own and the last line
// ends the run.  test_full_disk_writes.py mounts a small file system at
// /disk, puts the old files there and the new texts under /src, and reads
// the lines and the files.

string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Tester"; }
string author_file(string file) { return "Tester"; }
string domain_file(string file) { return "Tests"; }
string *epilog(int load_empty) { return ({}); }
int valid_read(string file, mixed who, string func) { return 1; }
int valid_write(string file, mixed who, string func) { return 1; }

private int pending;

private void say_line(string text) { debug_message(text); }

mixed error_handler(mapping err, int caught) {
  if (caught) return 0;
  return sprintf("%s%s:%d\n", err["error"], err["file"] || "?", err["line"]);
}

private void async_done(string name, mixed result) {
  say_line(sprintf("%s %O", name, result));
  if (--pending == 0) {
    say_line("done");
    shutdown(0);
  }
}

// Every efun that gives a file new text, once each.  On a full disk each
// fails and the old file stays; with room each succeeds in place.
void run_writes() {
  string text = read_file("/src/new.txt");
  buffer bytes = read_buffer("/src/new.txt");
  say_line(sprintf("new text %d", strlen(text)));
  say_line(sprintf("write_file %d", write_file("/disk/a.txt", text, 1)));
  say_line(sprintf("write_file gzip %d", write_file("/disk/b.gz", text, 3)));
  say_line(sprintf("write_file append %d", write_file("/disk/c.txt", text)));
  say_line(sprintf("write_bytes %d", write_bytes("/disk/d.txt", file_size("/disk/d.txt"), text)));
  say_line(sprintf("write_buffer %d", write_buffer("/disk/e.txt", file_size("/disk/e.txt") / 2, bytes)));
  say_line(sprintf("cp %d", cp("/src/new.txt", "/disk/f.txt")));
  say_line(sprintf("rename %d", rename("/src/mv.txt", "/disk/g.txt")));
  say_line(sprintf("compress_file %d", compress_file("/src/pack.txt", "/disk/h.gz")));
  say_line(sprintf("uncompress_file %d", uncompress_file("/src/unpack.gz", "/disk/i.txt")));
  pending = 3;
  async_write("/disk/j.txt", text, 1, (: async_done, "async_write" :));
  async_write("/disk/k.gz", text, 3, (: async_done, "async_write gzip" :));
  async_write("/disk/l.txt", text, 0, (: async_done, "async_write append" :));
}

// Whole-file replacements where writing over the old bytes would need
// more room than the disk has (holes, or blocks shared on a copy-on-write
// file system): each fails and leaves the old text.  (write_bytes of a
// text shorter than the file writes inside it, in place.)
void run_tight() {
  string text = read_file("/src/new.txt");
  say_line(sprintf("write_file %d", write_file("/disk/a.txt", text, 1)));
  say_line(sprintf("cp %d", cp("/src/new.txt", "/disk/c.txt")));
  pending = 1;
  async_write("/disk/d.txt", text, 1, (: async_done, "async_write" :));
}

// A large overwrite that the test kills once "writing" is out.
void run_big() {
  string text = "a new line of the big text, the same each time\n";
  while (strlen(text) < 32 * 1024 * 1024) text += text;
  say_line("writing");
  say_line(sprintf("write_file %d", write_file("/disk/big.txt", text, 1)));
  say_line("done");
  shutdown(0);
}

// Appends of 1 MB that fail for room, each beside 20 short appends that
// fit: every short line reported written stays.
void run_appends() {
  string big = "x";
  while (strlen(big) < 1024 * 1024) big += big;
  pending = 100;
  for (int round = 0; round < 100; round++) {
    async_write("/disk/log.txt", big, 0, (: async_done, "async_write" :));
    for (int k = 0; k < 20; k++)
      if (write_file("/disk/log.txt", sprintf("line %d %d\n", round, k)))
        say_line(sprintf("wrote %d %d", round, k));
  }
}

// Two names of one file given to the efuns that copy or move: nothing is
// done; then overwrites through a symbolic link and a hard link.
void run_links() {
  say_line(sprintf("cp %d", cp("/disk/a.txt", "/disk/a.link")));
  say_line(sprintf("cp hard %d", cp("/disk/a.txt", "/disk/a.hard")));
  say_line(sprintf("cp onto target %d", cp("/disk/a.link", "/disk/a.txt")));
  // rename moves the names themselves, as the system's rename does.
  say_line(sprintf("rename onto link %d", rename("/disk/r.txt", "/disk/r.link")));
  say_line(sprintf("rename onto target %d", rename("/disk/s.link", "/disk/s.txt")));
  say_line(sprintf("rename hard %d", rename("/disk/t.txt", "/disk/t.hard")));
  say_line(sprintf("rename across onto link %d", rename("/src/x.txt", "/disk/x.link")));
  say_line(sprintf("rename across onto target %d", rename("/disk/y.link", "/src/y.txt")));
  say_line(sprintf("rename across onto other link %d", rename("/src/v.txt", "/disk/v.link")));
  say_line(sprintf("rename across too big %d", rename("/src/big.txt", "/disk/z.link")));
  say_line("rename twice " + (catch(rename("/disk/a.txt", "/disk//a.txt")) || "no error"));
  say_line(sprintf("compress_file %d", compress_file("/disk/a.txt", "/disk/a.link")));
  say_line(sprintf("uncompress_file %d", uncompress_file("/disk/p.gz", "/disk/p.link")));
  say_line(sprintf("write_file link %d", write_file("/disk/w.link", "new text\n", 1)));
  say_line(sprintf("write_file hard %d", write_file("/disk/h.txt", "new text\n", 1)));
  say_line("done");
  shutdown(0);
}

// Copies of files that read on past their size, under an evaluation limit
// that copies of what such a file yields would run into (on a machine
// however loaded, copies of what its size says take far less).
void run_proc() {
  set_eval_limit(5000000);
  call_out("proc_copies", 0);
}

void proc_copies() {
  // Queued first: should the limit end this call-out, the run still ends.
  call_out("limit_stop", 0);
  say_line(sprintf("cp pagemap %d", cp("/src/pm", "/disk/pm_copy")));
  say_line(sprintf("compress_file pagemap %d", compress_file("/src/pm2", "/disk/pm2.gz")));
  say_line(sprintf("uncompress_file pagemap %d", uncompress_file("/src/pm.gz", "/disk/pm_plain")));
  set_eval_limit(1000000);
}

// A copy that the limit stops (its error cannot be caught): the existing
// output stays as it was.
void limit_stop() {
  call_out("finish", 0);
  say_line(sprintf("compress_file sparse %d", compress_file("/src/sparse", "/disk/old.gz")));
}

void finish() {
  say_line("done");
  shutdown(0);
}

int flag(string what) {
  mixed err = catch(call_other(this_object(), "run_" + what));
  if (err) {
    say_line(sprintf("scenario failed: %O", err));
    shutdown(1);
  }
  return 1;
}
