// The database efuns on SQLite files of the scratch mudlib.
#include <test.h>

// The schema position of the maximum string length: 256 + its slot.
#define MAX_STRING 270

private int open_db(string file) {
  mixed h = db_connect("", file);
  EXPECT(intp(h) && h > 0);
  // No statement here needs to outlast a power cut: without this each
  // commit waits for the disk several times, which on a disk busy with
  // other writers counts heavily against the test's evaluation limit.
  EXPECT_EQ(0, db_exec(h, "PRAGMA synchronous = OFF"));
  return h;
}

void test_exec_and_fetch() {
  int h = open_db("fetch.db");
  EXPECT_EQ(0, db_exec(h, "CREATE TABLE t (id INTEGER, name TEXT, score REAL, data BLOB)"));
  EXPECT_EQ(0, db_exec(h, "INSERT INTO t VALUES (1, 'one', 1.5, x'0001ff'), "
                          "(2, 'two', NULL, NULL), (3, 'three', -2.25, x'')"));
  EXPECT_EQ(3, db_exec(h, "SELECT id, name, score, data FROM t ORDER BY id"));
  EXPECT_EQ(({ "id", "name", "score", "data" }), db_fetch(h, 0));
  EXPECT_EQ(({ 1, "one", 1.5, to_buffer(({ 0, 1, 255 })) }), db_fetch(h, 1));
  mixed *row2 = db_fetch(h, 2);
  EXPECT_EQ(({ 2, "two", 0, 0 }), row2);
  EXPECT(undefinedp(row2[2]) && undefinedp(row2[3]));
  EXPECT_EQ(({ 3, "three", -2.25 }), db_fetch(h, 3)[0..2]);
  EXPECT(bufferp(db_fetch(h, 3)[3]));
  // Going back reads the first row again; outside the rows is empty.
  EXPECT_EQ(({ 1, "one", 1.5, to_buffer(({ 0, 1, 255 })) }), db_fetch(h, 1));
  EXPECT_EQ(({}), db_fetch(h, 4));
  EXPECT_EQ(({}), db_fetch(h, -1));
  // A number past 32 bits names no handle, not the one its low bits name.
  EXPECT_ERROR("Attempt to close an invalid database handle", db_close(h + (1 << 32)));
  EXPECT_EQ(1, db_close(h));
}

void test_statements_run_exactly_once() {
  int h = open_db("once.db");
  db_exec(h, "CREATE TABLE c (n INTEGER)");
  // Rows an INSERT ... RETURNING gives come from the one run of the insert,
  // also when they are fetched afterwards.
  EXPECT_EQ(1, db_exec(h, "INSERT INTO c VALUES (7) RETURNING n"));
  EXPECT_EQ(({ 7 }), db_fetch(h, 1));
  EXPECT_EQ(({ 7 }), db_fetch(h, 1));
  // Every statement of one text runs, once.
  EXPECT_EQ(0, db_exec(h, "INSERT INTO c VALUES (8); INSERT INTO c VALUES (9)"));
  EXPECT_EQ(3, db_exec(h, "SELECT n FROM c ORDER BY n"));
  EXPECT_EQ(({ ({ 7 }), ({ 8 }), ({ 9 }) }), ({ db_fetch(h, 1), db_fetch(h, 2), db_fetch(h, 3) }));
  db_close(h);
}

void test_failures_return_their_text() {
  int h = open_db("errors.db");
  db_exec(h, "CREATE TABLE u (k INTEGER PRIMARY KEY)");
  db_exec(h, "INSERT INTO u VALUES (1)");
  mixed *cases = ({
    ({ "SELEC 1", "near \"SELEC\": syntax error" }),
    ({ "SELECT * FROM missing", "no such table: missing" }),
    ({ "INSERT INTO u VALUES (1)", "UNIQUE constraint failed: u.k" }),
    ({ "", "no SQL statement to execute" }),
    ({ "-- only a comment", "no SQL statement to execute" }),
  });
  foreach (mixed *c in cases) EXPECT_EQ(c[1], db_exec(h, c[0]));
  // A failure leaves nothing to fetch, and its text does not stick to the
  // next statement.
  EXPECT_EQ(({}), db_fetch(h, 0));
  EXPECT_EQ(1, db_exec(h, "SELECT k FROM u"));
  EXPECT_EQ("no SQL statement to execute", db_exec(h, " "));
  // An error text past the maximum string length keeps its whole
  // characters: here the cut falls inside the last one of the name.
  int was = get_config(MAX_STRING);
  set_config(MAX_STRING, 100);
  mixed failed;
  mixed err = catch(failed = db_exec(h, "SELECT " + sprintf("%'a'83s\u00e9", "")));
  set_config(MAX_STRING, was);
  EXPECT_EQ(0, err);
  EXPECT_EQ(99, strlen(failed));
  EXPECT_EQ("no such column: aaa", failed[0..18]);
  // The engine's text is kept to 255 bytes: a cut there inside a character
  // ("no such column: " and 238 a's are 254 bytes) leaves it out whole.
  string name = sprintf("%'a'238s", "");
  EXPECT_EQ("no such column: " + name, db_exec(h, "SELECT " + name + "\u00e9"));
  db_close(h);
}

// ({ what f gives at "maximum string length" 20, or the error it raised,
// and the strlen of a string result }); the bound is put back first.
private mixed *at_bound_20(function f) {
  int was = get_config(MAX_STRING);
  mixed got;
  set_config(MAX_STRING, 20);
  mixed err = catch(got = evaluate(f));
  set_config(MAX_STRING, was);
  return err ? ({ err }) : ({ got, stringp(got) ? strlen(got) : -1 });
}

// Rows another program wrote (latin-1 text, a blob cast to text, a name in
// the schema) come back as strings that the string efuns take: invalid
// bytes as U+FFFD, cut on whole characters at the maximum string length.
void test_text_from_other_programs() {
  int h = open_db("outside.db");
  string a17 = sprintf("%'a'17s", ""), hex17 = sprintf("%'61'34s", "");
  // ({ the text's bytes in hex, what a fetch gives at a bound of 20 })
  mixed *cases = ({
    ({ "61ff62", "a\ufffdb" }),
    ({ "610062", "a\0b" }),
    ({ hex17 + "7ac3a9", a17 + "z\u00e9" }),
    // The "é" across the bound is left out; a sequence cut short before it
    // is repaired first and its U+FFFD kept where it fits.
    ({ hex17 + "7a7ac3a9", a17 + "zz" }),
    ({ hex17 + "f09f987a", a17 + "\ufffd" }),
    ({ hex17 + "7af09f987a", a17 + "z" }),
    ({ "ff" + hex17 + "7a7a", "\ufffd" + a17 }),
  });
  foreach (mixed *c in cases) {
    string sql = "SELECT CAST(X'" + c[0] + "' AS TEXT)";
    EXPECT_EQ(({ c[0], c[1], strlen(c[1]) }),
              ({ c[0] }) + at_bound_20((: db_exec($(h), $(sql)) && db_fetch($(h), 1)[0] :)));
  }

  // A column whose name in the schema holds the byte FF.
  db_exec(h, "CREATE TABLE t (x TEXT UNIQUE)");
  db_exec(h, "INSERT INTO t VALUES ('v')");
  db_exec(h, "PRAGMA writable_schema = ON");
  db_exec(h, "UPDATE sqlite_master SET sql = 'CREATE TABLE t (' || CAST(X'61ff' AS TEXT) || "
             "' TEXT UNIQUE)' WHERE name = 't'");
  db_close(h);
  h = open_db("outside.db");
  EXPECT_EQ(1, db_exec(h, "SELECT * FROM t"));
  EXPECT_EQ(({ ({ "a\ufffd" }), strlen("a\ufffd") }), ({ db_fetch(h, 0), strlen(db_fetch(h, 0)[0]) }));
  EXPECT_EQ("UNIQUE constraint failed: t.a\ufffd", db_exec(h, "INSERT INTO t VALUES ('v')"));
  db_close(h);
}

void test_handles() {
  int a = open_db("a.db"), b = open_db("b.db");
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(sprintf("Handle: %d (SQLite3)\nHandle: %d (SQLite3)\n", a, b), db_status());
  db_close(a);
  // The lowest free slot is taken again; a fourth argument changes nothing.
  mixed c = db_connect("", "c.db", "someone", 2), d = db_connect("", "d.db");
  EXPECT_EQ(({ a, b + 1 }), ({ c, d }));
  EXPECT_EQ(0, db_commit(a));
  EXPECT_EQ(0, db_rollback(a));
  db_close(a);
  db_close(b);
  db_close(b + 1);
  EXPECT_EQ("", db_status());

  mixed *errors = ({
    ({ "Attempt to exec on an invalid database handle", (: db_exec(0, "SELECT 1") :) }),
    ({ "Attempt to fetch from an invalid database handle", (: db_fetch($(a), 1) :) }),
    ({ "Attempt to close an invalid database handle", (: db_close(99) :) }),
    ({ "Attempt to commit an invalid database handle", (: db_commit(-1) :) }),
    ({ "Attempt to rollback an invalid database handle", (: db_rollback($(b)) :) }),
  });
  foreach (mixed *e in errors) EXPECT_ERROR(e[0], evaluate(e[1]));
}

void test_refused_connects() {
  // The master refuses the connect: an error, no slot taken.
  EXPECT_ERROR("Database security violation attempted", db_connect("", "forbidden.db"));
  // The path check refuses the file: the connect's error text, slot freed.
  EXPECT_EQ("database path refused", db_connect("", "refused.db"));
  // A name of the shape the server's temporaries take, or one whose
  // journal would take it: such a name may hold a text its file's own name
  // does not let the caller read, and a leftover of it is removed.
  foreach (string name in ({"t.db.tmp.99999.abcdefghijkl", "u.tmp.99999.abcd", "w.tmp.99999.abcdefgh"})) {
    EXPECT_EQ("database path refused", db_connect("", name));
    EXPECT_EQ(-1, file_size(name));
  }
  // SQLite cannot open it: its message.
  EXPECT_EQ("unable to open database file", db_connect("", "no/such/dir/x.db"));
  EXPECT_EQ("", db_status());
  int h = open_db("after.db");
  EXPECT_EQ(1, h);
  db_close(h);
}

// Only the file the connect's path check approved: statements that would
// open or create another file are refused when prepared, the handle stays
// as it was, and the SQL around them is unchanged.
void test_statements_naming_other_files_are_refused() {
  int h = open_db("own.db");
  string other = "not authorized: SQL may not open another database file (ATTACH, VACUUM INTO)";
  string moved = "not authorized: SQL may not move the database's files";
  mixed *cases = ({
    ({ "ATTACH DATABASE '../outside.db' AS o", other }),
    ({ "ATTACH 'file:../x.db?mode=rwc' AS o", other }),
    ({ "ATTACH 'inside.db' AS o", other }),
    ({ "ATTACH ('../' || 'z.db') AS o", other }),
    ({ "VACUUM INTO '../y.db'", other }),
    ({ "VACUUM INTO 'copy.db'", other }),
    ({ "CREATE TABLE t (n INTEGER); ATTACH '../late.db' AS o", other }),
    ({ "PRAGMA temp_store_directory = '..'", moved }),
  });
  foreach (mixed *c in cases) EXPECT_EQ(c[1], db_exec(h, c[0]));
  EXPECT_EQ(({ 0, 0 }), ({ file_size("inside.db") >= 0, file_size("copy.db") >= 0 }));
  // Only the main database is open; the statement before the refused one ran.
  EXPECT_EQ(1, db_exec(h, "SELECT name FROM pragma_database_list"));
  EXPECT_EQ(({ "main" }), db_fetch(h, 1));
  EXPECT_EQ(0, db_exec(h, "INSERT INTO t VALUES (1)"));
  // A plain VACUUM works on a temporary database of no file of its own.
  EXPECT_EQ(0, db_exec(h, "VACUUM"));
  EXPECT_EQ(1, db_exec(h, "SELECT n FROM t"));
  db_close(h);
}

// A statement that never ends, until the evaluation limit or the harness's
// end interrupts it.
#define ENDLESS "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c"

// A handle whose statement a worker runs is refused at once by every efun
// on it, while another handle answers.  Its statement goes on until the
// harness ends, so this test comes last.
void test_a_handle_in_a_worker_is_busy() {
  int busy = open_db("busy.db"), other = open_db("other.db");
  async_db_exec(busy, ENDLESS, (: 0 :));
  // A second statement on the handle is queued; it runs after the first.
  async_db_exec(busy, "SELECT 1", (: 0 :));
  string text = sprintf(": database handle %d is busy with an asynchronous statement.", busy);
  mixed *cases = ({
    ({ "db_exec", (: db_exec($(busy), "SELECT 1") :) }),
    ({ "db_fetch", (: db_fetch($(busy), 1) :) }),
    ({ "db_close", (: db_close($(busy)) :) }),
    ({ "db_commit", (: db_commit($(busy)) :) }),
    ({ "db_rollback", (: db_rollback($(busy)) :) }),
  });
  foreach (mixed *c in cases) EXPECT_ERROR(c[0] + text, evaluate(c[1]));
  EXPECT_EQ(1, db_exec(other, "SELECT 1"));
  EXPECT_EQ(({ 1 }), db_fetch(other, 1));
  EXPECT_EQ(sprintf("Handle: %d (SQLite3)\nHandle: %d (SQLite3)\n", busy, other), db_status());
  EXPECT_EQ(1, db_close(other));
}

string *tests() {
  return ({ "test_exec_and_fetch", "test_statements_run_exactly_once",
            "test_failures_return_their_text", "test_text_from_other_programs", "test_handles",
            "test_refused_connects",
            "test_statements_naming_other_files_are_refused",
            "test_a_handle_in_a_worker_is_busy" });
}
