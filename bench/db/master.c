// Master of the database benchmark world: "-finsert N" runs N INSERT
// statements through db_exec inside one transaction, "-ffetch N" selects N
// rows with db_exec and reads each with db_fetch.  Prints the checksum and
// the nanoseconds of the work; run_db.py reads them.  "-fsteps" runs each
// line of steps.sql on its own through db_exec and prints its nanoseconds
// and result (the first value of its first row, or the error); run_steps.py
// writes the file and reads them.

string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Bench"; }
string author_file(string file) { return "Bench"; }
string domain_file(string file) { return "Bench"; }
string *epilog(int load_empty) { return ({}); }
int valid_read(string file, mixed who, string func) { return 1; }
int valid_write(string file, mixed who, string func) { return 1; }
int valid_database(object ob, string action, mixed *info) { return 1; }

private void report(int checksum, int ns) {
  debug_message(sprintf("result %d %d", checksum, ns));
}

private void insert(int n) {
  int h = db_connect("", "bench.db");
  int start = time_ns();
  db_exec(h, "BEGIN");
  for (int i = 1; i <= n; i++)
    db_exec(h, "INSERT INTO t VALUES (" + i + ", 'name " + i + "', " + i + ".5)");
  db_exec(h, "COMMIT");
  int ns = time_ns() - start;
  db_exec(h, "SELECT count(*) FROM t");
  report(db_fetch(h, 1)[0], ns);
  db_close(h);
}

private void fetch(int n) {
  int h = db_connect("", "bench.db");
  int sum, start = time_ns();
  int rows = db_exec(h, "SELECT id, name, score FROM t ORDER BY id LIMIT " + n);
  for (int i = 1; i <= rows; i++) sum += db_fetch(h, i)[0];
  int ns = time_ns() - start;
  report(sum, ns);
  db_close(h);
}

private void steps() {
  int h = db_connect("", ":memory:");
  string *lines = explode(read_file("/steps.sql"), "\n");
  for (int i = 0; i < sizeof(lines); i++) {
    mixed ret, err;
    int start = time_ns();
    err = catch(ret = db_exec(h, lines[i]));
    int ns = time_ns() - start;
    if (!err && intp(ret) && ret > 0) ret = db_fetch(h, 1)[0];
    debug_message(sprintf("step %d %d %O", i, ns, err || ret));
  }
  db_close(h);
}

int flag(string arg) {
  string *words = explode(arg, " ");
  int n = sizeof(words) == 2 ? to_int(words[1]) : 0;
  if (words[0] == "insert") insert(n);
  else if (words[0] == "fetch") fetch(n);
  else if (words[0] == "steps") steps();
  shutdown(0);
  return 1;
}
