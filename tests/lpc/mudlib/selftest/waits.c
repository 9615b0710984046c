// The harness's count of waits for the disk (see MOST_WAITS in /disk_waits.c);
// run by tests/e2e/test_startup_harness.py, not by ctest directly.
#include <test.h>

#define DIR "/selftest_waits"
#define THING "/test/helpers/save/thing"
// A write the master allows that fails at once, waiting for nothing: it
// still counts one.
#define NO_WAIT_WRITE() catch(write_file("/no_such_dir/x", "x"))

private int waited() { return master()->query_waits()[0]; }

void test_each_wait_counts_for_what_it_costs() {
  object ob = load_object(THING);
  int h;
  mkdir(DIR);
  h = db_connect("", DIR "/w.db");
  // ({ what, closure, waits it counts })
  mixed *cases = ({
    ({ "a new file", (: write_file(DIR "/a", "text") :), 1 }),
    ({ "a write inside a file", (: write_in_place(DIR "/a", 1, "x") :), 0 }),
    ({ "a plain save", (: $(ob)->do_save(DIR "/s", 0) :), 1 }),
    ({ "a compressed save beside the plain one", (: $(ob)->do_save(DIR "/s", 2) :), 8 }),
    ({ "a compressed save over itself", (: $(ob)->do_save(DIR "/s", 2) :), 1 }),
    ({ "compress_file", (: compress_file(DIR "/a") :), 9 }),
    ({ "compress_file of no file", (: compress_file(DIR "/none") :), 0 }),
    ({ "a statement that writes", (: db_exec($(h), "CREATE TABLE t (n INTEGER)") :), 4 }),
    ({ "a statement that reads", (: db_exec($(h), "select n FROM t") :), 0 }),
    ({ "one transaction", (: db_exec($(h), "BEGIN; INSERT INTO t VALUES (1);\n insert into t VALUES (2); COMMIT") :), 4 }),
    ({ "a transaction rolled back", (: db_exec($(h), "BEGIN; INSERT INTO t VALUES (3); ROLLBACK") :), 0 }),
    ({ "syncs turned off", (: db_exec($(h), "PRAGMA synchronous = OFF; INSERT INTO t VALUES (4)") :), 0 }),
  });
  foreach (mixed *c in cases) {
    int before = waited();
    evaluate(c[1]);
    EXPECT_EQ(({ c[0], c[2] }), ({ c[0], waited() - before }));
  }
  db_close(h);
}

// 33 waits of every kind: the test fails with its count as it passes 32.
void test_past_the_bound() {
  object ob = load_object(THING);
  int h;
  mkdir(DIR "2");
  ob->do_save(DIR "2/s", 0);
  ob->do_save(DIR "2/s", 2);
  h = db_connect("", DIR "2/w.db");
  for (int i = 0; i < 4; i++) db_exec(h, "INSERT INTO missing VALUES (1)");
  for (int i = 0; i < 6; i++) NO_WAIT_WRITE();
  EXPECT_EQ(({ 33, 9, 1, 4 }), master()->query_waits());
  db_close(h);
}

// CPU for ms milliseconds.
private void spin(int ms) {
  int until = perf_counter_ns() + ms * 1000000;
  while (perf_counter_ns() < until)
    ;
}

// Each wait counted gives the test its whole evaluation limit again: two
// spells of CPU of 4 s each under a limit of 6 s, a wait after each.
void test_waits_renew_the_evaluation_limit() {
  int limit = max_eval_cost();
  set_eval_limit(6000000);
  reset_eval_cost();
  for (int i = 0; i < 2; i++) {
    spin(4000);
    NO_WAIT_WRITE();
  }
  set_eval_limit(limit);
  EXPECT_EQ(2, waited());
}

// A commit counts 4 waits and gives 4 limits: 12 s of CPU after it, under
// a limit of 6 s.  (A statement is counted before it runs, so one that
// fails at once waits for nothing.)
void test_a_wait_renews_the_limit_once_for_each_wait_it_counts() {
  int limit = max_eval_cost();
  int h = db_connect("", DIR "/r.db");
  set_eval_limit(6000000);
  db_exec(h, "INSERT INTO missing VALUES (1)");
  spin(12000);
  set_eval_limit(limit);
  EXPECT_EQ(({ 5, 1, 0, 1 }), master()->query_waits());
  db_close(h);
}

string *tests() {
  return ({ "test_each_wait_counts_for_what_it_costs", "test_past_the_bound",
            "test_waits_renew_the_evaluation_limit", "test_a_wait_renews_the_limit_once_for_each_wait_it_counts" });
}
