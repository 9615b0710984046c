// Master of the stop benchmark: "-fstatements N ROWS" queues N statements
// that each count ROWS rows of a recursive query (ROWS = 5,000,000 takes
// about two seconds); "-freads N ROWS" queues two such statements and N
// reads of big.txt behind them, so that the reads are still queued when the
// stop comes.  run_stop.py then sends SIGTERM.

string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Bench"; }
string author_file(string file) { return "Bench"; }
string domain_file(string file) { return "Bench"; }
string *epilog(int load_empty) { return ({}); }
int valid_read(string file, mixed who, string func) { return 1; }
int valid_write(string file, mixed who, string func) { return 1; }
int valid_database(object ob, string action, mixed *info) { return 1; }

private int done;

private void queue_statements(int n, int rows) {
  int h = db_connect("", "stop.db");
  string sql = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + rows +
               ") SELECT count(*) FROM c";
  for (int i = 0; i < n; i++) async_db_exec(h, sql, (: done++ :));
}

int flag(string arg) {
  string *words = explode(arg, " ");
  int n = to_int(words[1]), rows = to_int(words[2]);
  if (words[0] == "statements") {
    queue_statements(n, rows);
  } else if (words[0] == "reads") {
    queue_statements(2, rows);
    for (int i = 0; i < n; i++) async_read("big.txt", (: done++ :));
  }
  debug_message("queued");
  return 1;
}
