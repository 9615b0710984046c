// Master object of the LPC test harness.
//
// The driver runs one test file per start:
//     driver harness.cfg -f/test/example.c
// The master's "flag" apply loads that file, asks its tests() for the names
// of its test functions and calls each of them in order, each inside a
// catch.  The checks of /include/test.h (EXPECT, EXPECT_EQ, EXPECT_ERROR)
// report a failure as "file:line: message" through debug_message.  A test
// fails when a check fails, when it raises an error, or when it makes no
// check at all (which also catches a name in tests() that has no function).
// The last line is "N passed, M failed" and the driver exits with status 0
// when every test passed, 1 otherwise.
//
// A test file:
//     #include <test.h>
//     void test_sum() { EXPECT_EQ(3, 1 + 2); }
//     string *tests() { return ({ "test_sum" }); }

// Counts each test's waits for the disk (disk_waits.c).
inherit "/disk_waits";

string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }

// Objects under /test/ belong to "Tester"; everything else to "Harness".
// An object (a file, a compile) /test/helpers/nul/<apply> is answered by that
// apply with a name holding a NUL byte; cut there, the name would be one
// that works.
private int nul_answer(string file, string apply) {
  return file[0..17] == "/test/helpers/nul/" && strsrch(file, apply) == 18;
}
string creator_file(string file) {
  if (nul_answer(file, "creator_file")) return "Root\0x";
  return file[0..5] == "/test/" ? "Tester" : "Harness";
}
string author_file(string file) {
  if (nul_answer(file, "author_file")) return "Nulcut\0x";
  return file[0..5] == "/test/" ? "Tester" : "Harness";
}
string domain_file(string file) {
  if (nul_answer(file, "domain_file")) return "Nulcut\0x";
  return file[0..5] == "/test/" ? "Tests" : "Harness";
}
mixed privs_file(string file) { return nul_answer(file, "privs_file") ? "Root\0x" : 0; }

// The foreign-function tests: libc's "system" may be neither looked up nor
// prepared, and an object that answers refuse_ffi() with 1 may do nothing.
// The last request is kept for test/ffi.c.
private mixed *last_ffi_request;
int valid_ffi(string operation, mixed value, object who) {
  last_ffi_request = ({ operation, value, who });
  if (who && who->refuse_ffi()) return 0;
  return !((operation == "symbol" || operation == "prepare") && value == "system");
}
mixed *query_last_ffi_request() { return last_ffi_request; }

// While a test records them, path checks are kept as ({ file, func, mode }).
private mixed *path_log;
void start_path_log() { path_log = ({}); }
mixed *stop_path_log() {
  mixed *log = path_log;
  path_log = 0;
  return log;
}
private void note_path(string file, string func, string mode) {
  if (path_log) path_log += ({ ({ file, func, mode }) });
}

// An object that answers refuse_reads(file) (refuse_writes()) with 1 may
// not read that file (write anything).
mixed valid_read(string file, mixed who, string func) {
  if (looking_at_files()) return 1;
  note_path(file, func, "read");
  if (nul_answer(file, "valid_read")) return "/test/helpers/nul/public.txt\0/../x";
  if (who->refuse_reads(file)) return 0;
  note_read(file, func);
  return 1;
}
int valid_write(string file, mixed who, string func) {
  note_path(file, func, "write");
  if ((func == "sqlite3_connect" && file == "refused.db") || who->refuse_writes()) return 0;
  count_write(file, func);
  return 1;
}
// Sockets: an object that answers refuse_sockets() with 1 may do nothing
// with them.  The last request is kept for test/sockets.c.
private mixed *last_socket_request;
int valid_socket(object who, string what, mixed *info) {
  last_socket_request = ({ who, what, info });
  return !who || !who->refuse_sockets();
}
mixed *query_last_socket_request() { return last_socket_request; }
int valid_seteuid(object ob, string euid) { return euid != "Forbidden"; }
// Hidden objects are visible to objects that answer sees_hidden() with 1.
int valid_hide(object who) { return who && who->sees_hidden(); }
// Shadows are allowed over everything but the objects/guarded fixture.
int valid_shadow(object ob) { return explode(file_name(ob), "#")[0] != "/test/helpers/objects/guarded"; }

// The database tests: "forbidden.db" may not be connected to, the path
// "refused.db" fails the path check of the connect, and a DELETE must say
// which rows.
mixed valid_database(object ob, string action, mixed *info) {
  if (action == "connect" && sizeof(info) && info[0] == "forbidden.db") return 0;
  if (action == "exec" && info[0][0..6] == "DELETE " && strsrch(info[0], " WHERE ") < 0) return 0;
  return 1;
}

// The inheritance tests ask for a source made here and for a refusal.
mixed inherit_program(string file, string name, int private_inherit) {
  if (name == "/test/helpers/inherit/generated")
    return ({ "int answer() { return 42; }", "string origin() { return \"master\"; }" });
  if (name == "/test/helpers/inherit/forbidden") return 0;
  if (nul_answer(file, "inherit_program")) return "/test/helpers/nul/base\0junk";
  return name;
}
mixed include_file(string file, string current, string name) {
  return nul_answer(file, "include_file") ? "/test/helpers/nul/ok.h\0junk" : name;
}
string *get_include_path(string file) {
  return nul_answer(file, "get_include_path") ? ({ "/test/helpers/nul/inc\0/../x" }) : ({ ":DEFAULT:" });
}
// sprintf's %O shows no name of the master's but for the NUL test, and but
// for a test's hook: after set_object_name_hook(f), f(ob) answers for every
// object until set_object_name_hook(0).
private function name_hook;
void set_object_name_hook(function f) { name_hook = f; }
mixed object_name(object ob) {
  if (name_hook) return evaluate(name_hook, ob);
  return nul_answer(file_name(ob), "object_name") ? "Nul\0x" : 0;
}

// Compile diagnostics handed over by the driver, oldest first, as
// ({ file, text }) pairs; test/diagnostics.c reads them.
private mixed *logged_errors = ({});
void log_error(string file, string text) { logged_errors += ({ ({ file, text }) }); }
mixed *query_logged_errors() { return logged_errors; }

string *epilog(int load_empty) { return ({}); }
void preload(string file) { load_object(file); }

// Errors that a test's catch takes are part of the test; others are logged.
mixed error_handler(mapping err, int caught) {
  if (caught) return 0;
  return sprintf("%s%s:%d\n", err["error"], err["file"] || "?", err["line"]);
}

private void finish(int passed, int failed) {
  debug_message(sprintf("%d passed, %d failed", passed, failed));
  shutdown(failed ? 1 : 0);
}

int flag(string file) {
  object ob;
  mixed names, err;
  int passed, failed;

  err = catch(ob = load_object(file));
  if (err || !ob) {
    debug_message(sprintf("%s: cannot load: %O", file, err));
    finish(0, 1);
  }
  err = catch(names = ob->tests());
  if (err || !arrayp(names) || !sizeof(names)) {
    debug_message(sprintf("%s: tests() gives no test names: %O", file, err || names));
    finish(0, 1);
  }
  foreach (mixed name in names) {
    int *counts;
    test_begin();
    begin_waits(file, name);
    // Each test has the whole evaluation limit: under a sanitizer build on a
    // loaded machine a file's tests together can take longer than one limit.
    reset_eval_cost();
    err = catch(call_other(ob, name));
    if (stringp(err) && err[<1..] == "\n") err = err[0..<2];
    if (err) test_fail(file, 0, sprintf("%s: error: %O", name, err));
    counts = test_counts();
    if (counts[1] == 0 && counts[0] == 0) test_fail(file, 0, sprintf("%s: no checks ran", name));
    counts = test_counts();
    if (counts[1]) {
      debug_message(sprintf("FAIL %s", name));
      failed++;
    } else {
      passed++;
    }
  }
  finish(passed, failed);
}

// The parse_command tests: prepositions (the first that fits is taken, so the
// longer phrase comes first) and the word
// for "all".
// The sentence parser reads the same list as the words its rules may use.
string *parse_command_prepos_list() { return ({ "in front of", "in", "on", "at" }); }
// The sentence parser's remote livings, set by the tests.
private object *parse_users = ({});
void set_parse_users(object *users) {
  parse_users = users;
  parse_refresh();
}
object *parse_command_users() { return parse_users; }
// The sentence parser's error answers, as an array the tests can compare.
mixed *parser_error_message(int kind, object ob, mixed arg, int flag) {
  return ({ kind, ob, arg, flag });
}
string parse_command_all_word() { return "all"; }
// Default adjectives for parse_command, under the matcher's apply name and
// under the sentence parser's; none (0) unless a test sets them.
private mixed default_adjs, default_adjs_parser;
void set_default_adjectives(mixed matcher, mixed parser) {
  default_adjs = matcher;
  default_adjs_parser = parser;
}
mixed parse_command_adjective_id_list() { return default_adjs; }
mixed parse_command_adjectiv_id_list() { return default_adjs_parser; }
