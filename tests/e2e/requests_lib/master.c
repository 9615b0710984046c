// Master of the asynchronous request and database end-to-end tests.  The
// driver is started with "-f" naming a scenario; the scenario queues its
// requests, every callback prints one line, and the last one shuts down.
// Without a scenario, players on a port type the commands of player.c.
// test_async_requests.py prepares the files and reads the lines.

string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Tester"; }
string author_file(string file) { return "Tester"; }
string domain_file(string file) { return "Tests"; }
string *epilog(int load_empty) { return ({}); }

// Files under secret/ may be neither read nor written.
int valid_read(string file, mixed who, string func) { return file[0..6] != "secret/"; }
int valid_write(string file, mixed who, string func) { return file[0..6] != "secret/"; }
mixed valid_database(object ob, string action, mixed *info) { return 1; }

private int pending;

private void say_line(string text) { debug_message(text); }

// A value on one line: arrays element by element, a newline in a string as
// "|".
private string flat(mixed v) {
  if (arrayp(v)) return "({" + implode(map(v, (: flat($1) :)), ",") + "})";
  if (stringp(v)) return "\"" + replace_string(v, "\n", "|") + "\"";
  return sprintf("%O", v);
}

// Errors that a catch takes are part of the scenario.
mixed error_handler(mapping err, int caught) {
  if (caught) return 0;
  return sprintf("%s%s:%d\n", err["error"], err["file"] || "?", err["line"]);
}

// Each name of a listing of dir with its strlen and the size of the file it
// reaches, or the error that raised.
private string names_and_sizes(string dir, string *names) {
  string text;
  mixed err = catch(text = flat(map(names, (: ({ $1, strlen($1), file_size($(dir) + "/" + $1) }) :))));
  return err || text;
}

// One request fewer; the last one ends the run.
private void done() {
  if (--pending == 0) {
    say_line("all callbacks ran");
    shutdown(0);
  }
}

// Every kind of request at once, 25 of each, finishing in any order.
void run_many() {
  int h = db_connect("", "many.db");
  db_exec(h, "CREATE TABLE t (n INTEGER)");
  pending = 100;
  for (int i = 0; i < 25; i++) {
    async_read(i % 2 ? "plain.txt" : "packed.gz",
               (: say_line(sprintf("read %d %s", $(i), flat($1))), done() :));
    async_write(sprintf("out/w%d", i), sprintf("line %d\n", i), i % 4,
                (: say_line(sprintf("write %d %s", $(i), flat($1))), done() :));
    async_getdir("dir", (: say_line("getdir " + flat($1)), done() :));
    async_db_exec(h, sprintf("INSERT INTO t VALUES (%d)", i),
                  (: say_line("db " + flat(({ $1, $2, $3 }))), done() :), i, "extra");
  }
}

// Results that are failures, and a callback that errors among others.
void run_failures() {
  int h = db_connect("", "fail.db");
  pending = 8;
  async_read("missing.txt", (: say_line("missing " + flat($1)), done() :));
  // Longer than "maximum read file size": only that many bytes arrive.
  async_read("big.txt", (: say_line(sprintf("big %d %s", sizeof($1), $1[0..2])), done() :));
  // More entries than "maximum array size": that many, sorted.
  async_getdir("crowded", (: say_line(sprintf("crowded %d %d", sizeof($1),
                                              implode(sort_array($1, 1), ",") == implode($1, ","))),
                           done() :));
  async_getdir("no_dir", (: say_line("no dir " + flat($1)), done() :));
  // A name on disk that is no UTF-8 comes with U+FFFD in its place.
  async_getdir("odd", (: say_line("odd " + names_and_sizes("odd", $1)), done() :));
  async_write("no_dir/x", "data", 0, (: say_line("bad write " + flat($1)), done() :));
  async_db_exec(h, "SELEC 1", (: say_line("bad sql " + flat($1)), done() :));
  async_read("plain.txt", (: done(), error("callback fails\n") :));
  foreach (mixed *c in ({
             ({ "read name", (: async_read("plain.txt", "name") :) }),
             ({ "secret read", (: async_read("secret/x", (: 1 :)) :) }),
             ({ "secret write", (: async_write("secret/x", "", 0, (: 1 :)) :) }),
             ({ "bad handle", (: async_db_exec(99, "SELECT 1", (: 1 :)) :) }),
           }))
    say_line(c[0] + ": " + flat(catch(evaluate(c[1]))));
}

// The shutdown comes while requests are still queued or running: each one
// the stop's wait carries out calls back before the process ends, and the
// end's lines count the rest (test_async_requests.py runs it where nothing
// waits for a disk, and where it does).
void run_pending() {
  int h = db_connect("", "pending.db");
  db_exec(h, "CREATE TABLE t (n INTEGER)");
  db_exec(h, "CREATE TABLE big (n INTEGER)");
  db_exec(h, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000) "
             "INSERT INTO big SELECT x FROM c");
  for (int i = 0; i < 40; i++) {
    async_write(sprintf("out/p%d", i), "x", 1,
                (: say_line(sprintf("pending write %d %s", $(i), flat($1))) :));
    async_db_exec(h, sprintf("INSERT INTO t VALUES (%d)", i),
                  (: say_line(sprintf("pending db %d %s", $(i), flat($1))) :));
  }
  // Many engine steps, but an end in sight: the stop waits for it.
  async_db_exec(h, "UPDATE big SET n = n + 1000000",
                (: say_line("pending update " + flat($1)) :));
  shutdown(0);
}

// A builder's queue when the stop comes (the test sends SIGTERM): more
// statements of about a second each than the stop waits for, then reads
// and writes behind them that no worker reaches before the stop.  Each
// write's callback asks for one more read.
#define SLOW "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000) "

void run_queued_at_stop() {
  int h = db_connect("", "slow.db");
  db_exec(h, "CREATE TABLE t (n INTEGER)");
  for (int i = 0; i < 100; i++)
    async_db_exec(h, SLOW "INSERT INTO t SELECT " + i + " FROM (SELECT count(*) FROM c)",
                  (: say_line(sprintf("slow %d %s", $(i), flat($1))) :));
  for (int i = 0; i < 2000; i++) async_read("large.txt", (: say_line("read ran") :));
  for (int i = 0; i < 20; i++)
    async_write("s" + i + ".txt", "x", 1,
                (: say_line(sprintf("stop write %d %s", $(i), flat($1))),
                   async_read("large.txt", (: say_line("read ran") :)) :));
}

// Reads what the sqlite3 command wrote and writes rows it then reads.
void run_crosscheck() {
  mixed h = db_connect("", "shared.db");
  say_line(sprintf("select %O", db_exec(h, "SELECT id, name, score FROM items ORDER BY id")));
  for (int i = 0; i <= 3; i++) say_line(sprintf("row %d %s", i, flat(db_fetch(h, i))));
  say_line(sprintf("insert %O", db_exec(h, "INSERT INTO items VALUES (10, 'from lpc', 0.5)")));
  say_line(sprintf("update %O", db_exec(h, "UPDATE items SET score = score * 2 WHERE id < 3")));
  db_close(h);
  shutdown(0);
}

// Statements that never end stop at the evaluation limit: on the main
// thread with the limit's error, in the worker with its text as the result.
// The handle goes on working after both.
#define ENDLESS "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c"
private int endless_handle;

void run_endless() {
  set_eval_limit(300000);
  endless_handle = db_connect("", "endless.db");
  call_out("endless_sync", 0);
}

void endless_sync() {
  // Queued first: the limit's error ends this call-out.
  call_out("endless_async", 0);
  say_line("sync start");
  db_exec(endless_handle, ENDLESS);
  say_line("sync went on");
}

void endless_done(mixed result) {
  say_line("async " + flat(result));
  say_line(sprintf("after async %O %s", db_exec(endless_handle, "SELECT 2"),
                   flat(db_fetch(endless_handle, 1))));
  shutdown(0);
}

void endless_async() {
  say_line(sprintf("after sync %O %s", db_exec(endless_handle, "SELECT 1"),
                   flat(db_fetch(endless_handle, 1))));
  async_db_exec(endless_handle, ENDLESS, (: endless_done :));
}

// A connection is a new player (player.c).
object connect(int port) { return new("/player"); }

int flag(string what) {
  mixed err = catch(call_other(this_object(), "run_" + what));
  if (err) {
    say_line(sprintf("scenario failed: %O", err));
    shutdown(1);
  }
  return 1;
}
