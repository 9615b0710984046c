// The LPC test harness's count of each test's waits for the disk,
// inherited by the master: its path checks (valid_write, valid_read) and
// simul_efun.c's db_exec report here what a test writes.

// Each test may wait for the disk for at most MOST_WAITS writes' worth.  On
// a volume without a journal (ext2, or ext3 or ext4 made or mounted without
// one, as the volume these tests run on may be) every write that makes a
// name, takes one or puts a new text over an old one waits for its change
// to reach the disk: a file made at a free name, a removal (rm, rmdir),
// mkdir, a rename, a copy, and a whole text written over a file's
// (write_file, write_bytes and write_buffer from the start, save_object and
// the others that make a file from another).  Each counts one.  Only an
// append and a write inside a file that stays at its name wait for
// nothing.  Some waits cost far more, and count for what they cost:
// - a write that must stand before its source goes (a save that changes
//   form, beside a save of the other form; compress_file and
//   uncompress_file) writes out the whole volume (syncfs), which waits for
//   every other program's pending data there: WHOLE_VOLUME_WAITS;
// - a database statement that commits (one that writes, outside an
//   explicit transaction, or the COMMIT that ends one) waits for its
//   journal, its file and their directory, unless its connection was told
//   PRAGMA synchronous = OFF: COMMIT_WAITS.
// (A rename across volumes writes out the whole volume too, but the scratch
// mudlib is one directory of one volume, and no efun makes a link out of
// it.)  On a disk busy with another program's writes an fsync took 1 to
// 2.4 s and a syncfs 8 to 18 s, hence 8 (one took 50 s beside four writers); a
// commit at SQLite's default syncs four times, hence 4.  So that no verdict
// rests on the disk's pace, every wait counted gives the test its evaluation
// limit anew, once for each wait it counts: the limit stops a loop, and a
// test that waits too much is failed with its count.  Once the count is past
// MOST_WAITS it renews nothing more, so a loop of writes is stopped as
// well.  Counted from the path checks, which show neither an append nor
// where a write starts: every write allowed counts, but the one of a
// write_in_place (simul_efun.c), which writes inside a file.  The statements
// are counted by db_exec in simul_efun.c, since that efun passes no path
// check.  A test that needs many texts of a file writes them into one file
// in place; one that needs many files or whole-volume writes spreads them
// over several tests; database tests turn their connection's syncs off.
#define MOST_WAITS 32
#define WHOLE_VOLUME_WAITS 8
#define COMMIT_WAITS 4
// The running test's waits: their total, and how many of each kind (plain
// writes, whole-volume write-outs, commits).
private int waits, plain_waits, volume_waits, commit_waits;
private int in_place;
// The input of the compress_file or uncompress_file running, once its read
// was allowed; its output, once its write was allowed.
private string compress_input, compress_output;
// Set while the master looks at files itself: neither logged nor counted.
private int looking;

// The test running, and the file that holds it.
private string test_file;
private mixed test_name;

// n waits give the test n evaluation limits from now (reset_eval_cost()
// renews the running evaluation's deadline by max_eval_cost, which is then
// put back).  The test fails as its count passes MOST_WAITS, said at once:
// the limit, renewed no more, may then stop the test, and nothing catches
// that.
private void count_waits(int n) {
  int before = waits;
  waits += n;
  if (waits <= MOST_WAITS) {
    int limit = max_eval_cost();
    set_eval_limit(limit * n);
    reset_eval_cost();
    set_eval_limit(limit);
  } else if (before <= MOST_WAITS) {
    test_fail(test_file, 0, sprintf("%s: %d waits for the disk, more than %d: %d writes, %d whole-volume "
                                     "write-outs (%d each), %d database commits (%d each)", test_name, waits,
                                     MOST_WAITS, plain_waits, volume_waits, WHOLE_VOLUME_WAITS, commit_waits,
                                     COMMIT_WAITS));
  }
}

// A new test, name in file, begins with no waits.
protected void begin_waits(string file, mixed name) {
  test_file = file;
  test_name = name;
  waits = plain_waits = volume_waits = commit_waits = 0;
  in_place = 0;
}

// The running test's count so far, as ({ waits, writes, whole-volume
// write-outs, database commits }).
int *query_waits() { return ({ waits, plain_waits, volume_waits, commit_waits }); }

// Called by write_in_place just before its write inside a file.
void note_in_place() { in_place = 1; }

private int exists(string file) {
  int size;
  looking = 1;
  size = file_size(file);
  looking = 0;
  return size >= 0;
}

// A save writes out the whole volume where a save of the other form is
// there to be removed after it.
private int save_changes_form(string file) {
  if (file[<5..] == ".o.gz") return exists(file[0..<4]);
  return exists(file + ".gz");
}

// Whether the master is looking at files itself (its path checks then
// neither log nor count).
protected int looking_at_files() { return looking; }

// A read allowed: the input of a compress_file is asked for between the
// checks of its output and of the input's removal.
protected void note_read(string file, string func) {
  if (func == "compress_file") compress_input = file;
}

// A write allowed, counted for what it waits for.
protected void count_write(string file, string func) {
  if (looking) return;
  if (in_place && func == "write_bytes") {
    in_place = 0;
    return;
  }
  if (func == "compress_file") {
    // Asked for the output first, then for reading the input and for
    // removing it: the copy is written out once all three are allowed, the
    // input exists and is not the output.
    if (file != compress_input) {
      compress_output = file;
      compress_input = 0;
      return;
    }
    compress_input = 0;
    if (file == compress_output || !exists(file)) return;
    volume_waits++;
    plain_waits++;
    count_waits(WHOLE_VOLUME_WAITS + 1);
    return;
  }
  if (func == "save_object" && save_changes_form(file)) {
    volume_waits++;
    count_waits(WHOLE_VOLUME_WAITS);
    return;
  }
  plain_waits++;
  count_waits(1);
}

// Per database handle: its connection's commits wait for nothing
// (synchronous = OFF); an explicit transaction is open.
private mapping unsynced = ([]), in_transaction = ([]);

private int blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Up to `most` characters of sql from `from` on, no further than `end` nor
// past any that is not ASCII (a NUL byte among them), lower case, without
// blanks.  Built a character at a time: a test may have set the maximum
// string length below the text's, and nothing here may raise an error.
private string squeezed(string sql, int from, int end, int most) {
  string out = "";
  for (int i = from; i < end && strlen(out) < most; i++) {
    int c = sql[i];
    if (blank(c)) continue;
    if (c <= ' ' || c > '~') break;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    out += sprintf("%c", c);
  }
  return out;
}

// Counts the commits of a db_exec's text on handle before it runs.
// Statements are told apart by their first word; an unknown one counts as
// a write (a ';' inside a quoted text may make one more).
void note_statements(mixed handle, mixed sql) {
  int commits;
  if (!stringp(sql)) return;
  foreach (string statement in explode(sql, ";")) {
    int n = strlen(statement), at = 0, start;
    string word, rest;
    while (at < n && blank(statement[at])) at++;
    start = at;
    while (at < n && !blank(statement[at]) && at - start < 12) at++;
    word = squeezed(statement, start, at, 12);
    rest = squeezed(statement, at, n, 20);
    switch (word) {
    case "":
    case "select":
    case "values":
    case "explain":
    case "savepoint":
    case "release":
      break;
    case "pragma": {
      int eq = strsrch(rest, "synchronous=");
      if (eq < 0) break;
      if (member_array(rest[eq + 12..], ({ "off", "0", "false", "no" })) >= 0)
        unsynced[handle] = 1;
      else
        map_delete(unsynced, handle);
      break;
    }
    case "begin":
      in_transaction[handle] = 1;
      break;
    case "commit":
    case "end":
      if (in_transaction[handle]) commits++;
      map_delete(in_transaction, handle);
      break;
    case "rollback":
      // ROLLBACK TO a savepoint leaves the transaction open.
      if (strsrch(rest, "to") < 0) map_delete(in_transaction, handle);
      break;
    default:
      if (!in_transaction[handle]) commits++;
    }
  }
  if (commits && !unsynced[handle]) {
    commit_waits += commits;
    count_waits(commits * COMMIT_WAITS);
  }
}

// Called by db_close: the handle's number may be given to a new connection.
void forget_handle(mixed handle) {
  map_delete(unsynced, handle);
  map_delete(in_transaction, handle);
}
