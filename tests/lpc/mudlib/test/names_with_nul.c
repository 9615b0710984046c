// Names that reach the system or a native library as C strings: the system
// would read only up to a NUL byte while the master and the allow-lists see
// the whole text, so a name holding one is refused before anyone is asked.
#include <test.h>

#define FILE "/obj/thing.c\0.x"
#define NUL_ERROR(arg, efun) sprintf("Bad argument %d to %s(): the string holds a NUL byte.", arg, efun)

void noop(mixed args...) {}

// Calls that reach this object by call_other; none may, when the name
// beside it in a target list is refused.
int calls;
int count() { return ++calls; }

void test_every_name_efun_refuses_a_nul_byte() {
  int fd = socket_create(1, "noop", "noop");
  int udp = socket_create(2, "noop");
  buffer bytes = to_buffer("x");
  mixed *cases = ({
    ({ 1, "read_file", (: read_file(FILE) :) }),
    ({ 1, "write_file", (: write_file(FILE, "x") :) }),
    ({ 1, "read_bytes", (: read_bytes(FILE) :) }),
    ({ 1, "write_bytes", (: write_bytes(FILE, 0, "x") :) }),
    ({ 1, "read_buffer", (: read_buffer(FILE) :) }),
    ({ 1, "write_buffer", (: write_buffer(FILE, 0, "x") :) }),
    ({ 1, "file_size", (: file_size(FILE) :) }),
    ({ 1, "get_dir", (: get_dir(FILE) :) }),
    ({ 1, "stat", (: stat(FILE) :) }),
    ({ 1, "mkdir", (: mkdir(FILE) :) }),
    ({ 1, "rm", (: rm(FILE) :) }),
    ({ 1, "rmdir", (: rmdir(FILE) :) }),
    ({ 1, "rename", (: rename(FILE, "/obj/other.c") :) }),
    ({ 2, "rename", (: rename("/obj/thing.c", FILE) :) }),
    ({ 1, "cp", (: cp(FILE, "/obj/other.c") :) }),
    ({ 2, "cp", (: cp("/obj/thing.c", FILE) :) }),
    ({ 1, "save_object", (: save_object(FILE) :) }),
    ({ 1, "restore_object", (: restore_object(FILE) :) }),
    ({ 1, "async_read", (: async_read(FILE, (: noop :)) :) }),
    ({ 1, "async_write", (: async_write(FILE, "x", 1, (: noop :)) :) }),
    ({ 1, "async_getdir", (: async_getdir(FILE, (: noop :)) :) }),
    ({ 1, "compress_file", (: compress_file(FILE) :) }),
    ({ 2, "compress_file", (: compress_file("/obj/thing.c", FILE) :) }),
    ({ 1, "uncompress_file", (: uncompress_file(FILE) :) }),
    ({ 1, "load_object", (: load_object(FILE) :) }),
    ({ 1, "clone_object", (: clone_object(FILE) :) }),
    ({ 1, "trace_start", (: trace_start(FILE, 1) :) }),
    ({ 1, "dumpallobj", (: dumpallobj(FILE) :) }),
    ({ 3, "dump_prog", (: dump_prog(this_object(), 0, FILE) :) }),
    ({ 1, "dump_stralloc", (: dump_stralloc(FILE) :) }),
    ({ 1, "file_length", (: file_length(FILE) :) }),
    ({ 2, "db_connect", (: db_connect("", "names.db\0x") :) }),
    ({ 2, "socket_connect", (: socket_connect($(fd), "127.0.0.1\0 1 2", "noop", "noop") :) }),
    ({ 3, "socket_bind", (: socket_bind($(fd), 0, "127.0.0.1\0 1 0") :) }),
    ({ 3, "socket_write", (: socket_write($(udp), "x", "127.0.0.1\0 1 9") :) }),
    ({ 3, "socket_set_option", (: socket_set_option($(fd), 2, "trusted.example\0.lan") :) }),
    ({ 3, "socket_set_option", (: socket_set_option($(fd), 3, "/t/cert.pem\0.x") :) }),
    ({ 3, "socket_set_option", (: socket_set_option($(fd), 4, "/t/key.pem\0.x") :) }),
    ({ 2, "external_start", (: external_start(1, "-a\0-b", "noop", "noop") :) }),
    ({ 2, "external_start", (: external_start(1, ({ "-a", "x\0y" }), "noop", "noop") :) }),
    ({ 2, "string_encode", (: string_encode("x", "utf-8\0x") :) }),
    ({ 2, "string_decode", (: string_decode($(bytes), "utf-8\0x") :) }),
    ({ 2, "buffer_transcode", (: buffer_transcode($(bytes), "utf-8\0x", "latin1") :) }),
    ({ 3, "buffer_transcode", (: buffer_transcode($(bytes), "utf-8", "latin1\0x") :) }),
    ({ 1, "set_encoding", (: set_encoding("utf-8\0x") :) }),
    ({ 1, "get_os_env", (: get_os_env("PATH\0x") :) }),
    ({ 2, "set_os_env", (: set_os_env("ZORVANE_TEST_VAR", "a\0b") :) }),
    ({ 1, "zonetime", (: zonetime("UTC\0x", 0) :) }),
    ({ 1, "is_daylight_savings_time", (: is_daylight_savings_time("UTC\0x", 0) :) }),
    ({ 1, "crypt", (: crypt("pass\0word", 0) :) }),
    ({ 2, "crypt", (: crypt("password", "$6$ab\0c") :) }),
    ({ 1, "oldcrypt", (: oldcrypt("pass\0word", 0) :) }),
    ({ 1, "resolve", (: resolve("localhost\0x", (: noop :)) :) }),
    ({ 1, "ffi_load", (: ffi_load("libc.so.6\0x") :) }),
    ({ 2, "ffi_symbol", (: ffi_symbol(ffi_load("libc.so.6"), "strlen\0x") :) }),
    ({ 2, "ffi_prepare", (: ffi_prepare(ffi_load("libc.so.6"), "strlen\0x", 8, ({ 11 })) :) }),
  });
  master()->start_path_log();
  foreach (mixed *c in cases)
    EXPECT_ERROR(NUL_ERROR(c[0], c[1]), evaluate(c[2]));
  // Refused before the master's path checks.
  EXPECT_EQ(({}), master()->stop_path_log());
  EXPECT_EQ(0, get_os_env("ZORVANE_TEST_VAR"));
  EXPECT_EQ(({ 0, 0, 0 }), ({ socket_get_option(fd, 2), socket_get_option(fd, 3), socket_get_option(fd, 4) }));
  socket_close(fd);
  socket_close(udp);
}

// An object name holding a NUL byte would otherwise be cut there: the text
// before it would be found, loaded and called.
#define OBJECT "/obj/thing\0/../x"

void test_every_object_name_efun_refuses_a_nul_byte() {
  object thing = find_object("/obj/thing");
  if (thing) destruct(thing);
  mixed *cases = ({
    ({ 1, "call_other", (: call_other(OBJECT, "id") :) }),
    ({ 1, "call_other", (: OBJECT->id() :) }),
    ({ 1, "call_other", (: call_other(({ this_object(), OBJECT }), "count") :) }),
    ({ 1, "call_other", (: evaluate((: call_other, OBJECT, "id" :)) :) }),
    ({ 1, "move_object", (: move_object(OBJECT) :) }),
    ({ 1, "find_object", (: find_object(OBJECT) :) }),
    ({ 1, "tell_room", (: tell_room(OBJECT, "hello") :) }),
    ({ 1, "first_inventory", (: first_inventory(OBJECT) :) }),
    ({ 1, "present", (: present("thing\0 2", this_object()) :) }),
    ({ 3, "message", (: message("say", "hello", OBJECT) :) }),
    ({ 3, "message", (: message("say", "hello", ({ this_object(), OBJECT })) :) }),
    ({ 3, "filter", (: filter(({ 1 }), "id", OBJECT) :) }),
    ({ 3, "map", (: map(({ 1 }), "id", OBJECT) :) }),
    ({ 3, "map", (: map("ab", "id", OBJECT) :) }),
    ({ 1, "inherits", (: inherits(OBJECT, this_object()) :) }),
    ({ 1, "children", (: children(OBJECT) :) }),
    ({ 1, "test_load", (: test_load(OBJECT) :) }),
    ({ 1, "replace_program", (: replace_program(OBJECT) :) }),
    ({ 1, "find_living", (: find_living("thing\0x") :) }),
    ({ 1, "find_player", (: find_player("thing\0x") :) }),
    ({ 1, "set_living_name", (: set_living_name("thing\0x") :) }),
  });
  master()->start_path_log();
  foreach (mixed *c in cases)
    EXPECT_ERROR(NUL_ERROR(c[0], c[1]), evaluate(c[2]));
  // Nothing was loaded, moved or called.
  EXPECT_EQ(({}), master()->stop_path_log());
  EXPECT_EQ(0, find_object("/obj/thing"));
  EXPECT_EQ(0, environment());
  EXPECT_EQ(0, calls);
}

// A function, verb, callback or variable name holding a NUL byte would be
// read as the text before it: function_exists("get_root_uid\0x") would
// answer for get_root_uid.  Functions the names below reach:
int marker = 7;
int probe(mixed args...) { return 1; }
int event_probe(mixed args...) { return 1; }
int compare(int a, int b) { return a - b; }
string upper(mixed args...) { return "A"; }

// The text of a name made while the program runs, as callers build them.
string joined(string a, string b) { return a + b; }

void test_every_function_name_efun_refuses_a_nul_byte() {
  object me = this_object();
  // (argument, efun, call with the NUL, the same call without it, its result)
  mixed *cases = ({
    ({ 1, "function_exists", (: function_exists("probe\0x") :), (: function_exists("probe") :),
       "/test/names_with_nul" }),
    ({ 1, "function_exists", (: function_exists("probe\0x", $(me), 1) :),
       (: function_exists("probe", $(me), 1) :), "/test/names_with_nul" }),
    ({ 1, "call_out", (: call_out("probe\0x", 100) :), (: remove_call_out(call_out("probe", 100)) :), 100 }),
    // The wall clock may pass a second boundary between the two calls.
    ({ 1, "call_out_walltime", (: call_out_walltime("probe\0x", 100) :),
       (: member_array(remove_call_out(call_out_walltime("probe", 100)), ({ 99, 100 })) >= 0 :), 1 }),
    ({ 1, "find_call_out", (: find_call_out("probe\0x") :), (: find_call_out("probe") :), -1 }),
    ({ 1, "remove_call_out", (: remove_call_out("probe\0x") :), (: remove_call_out("probe") :), -1 }),
    ({ 1, "add_action", (: add_action("probe\0x", "probe") :), (: add_action("probe", "probe") :), 0 }),
    ({ 2, "add_action", (: add_action("probe", "probe\0x") :), (: add_action("probe", ({ "probe" })) :), 0 }),
    ({ 2, "add_action", (: add_action("probe", ({ "probe", "probe\0x" })) :), 0, 0 }),
    ({ 1, "remove_action", (: remove_action("probe\0x", "probe") :), (: remove_action("probe", "probe") :), 0 }),
    ({ 2, "remove_action", (: remove_action("probe", "probe\0x") :), 0, 0 }),
    ({ 1, "command", (: command("probe\0x") :), (: command("probe") :), 0 }),
    ({ 1, "input_to", (: input_to("probe\0x") :), (: input_to("probe") :), 0 }),
    ({ 1, "get_char", (: get_char("probe\0x", 1) :), (: get_char("probe", 1) :), 0 }),
    ({ 2, "filter", (: filter(({ 1, 0 }), "probe\0x") :), (: filter(({ 1, 0 }), "probe") :), ({ 1, 0 }) }),
    ({ 2, "filter", (: filter(([ 1: 2 ]), "probe\0x", $(me)) :), (: filter(([ 1: 2 ]), "probe", $(me)) :),
       ([ 1: 2 ]) }),
    ({ 2, "map", (: map(({ 5 }), "probe\0x") :), (: map(({ 5 }), "probe") :), ({ 1 }) }),
    ({ 2, "map", (: map(([ 1: 2 ]), "probe\0x") :), (: map(([ 1: 2 ]), "probe") :), ([ 1: 1 ]) }),
    ({ 2, "map", (: map("ab", "probe\0x") :), (: map("ab", "probe") :), "\x01\x01" }),
    ({ 2, "sort_array", (: sort_array(({ 2, 1 }), "compare\0x") :), (: sort_array(({ 2, 1 }), "compare") :),
       ({ 1, 2 }) }),
    ({ 2, "unique_array", (: unique_array(({ $(me) }), "probe\0x") :), (: unique_array(({ $(me) }), "probe") :),
       ({ ({ me }) }) }),
    ({ 2, "unique_mapping", (: unique_mapping(({ 4 }), "probe\0x") :), (: unique_mapping(({ 4 }), "probe") :),
       ([ 1: ({ 4 }) ]) }),
    ({ 3, "pcre_replace_callback", (: pcre_replace_callback("ab", "(a)", "upper\0x") :),
       (: pcre_replace_callback("ab", "(a)", "upper") :), "Ab" }),
    ({ 2, "event", (: event($(me), "probe\0x") :), (: event($(me), "probe") :), 0 }),
    ({ 2, "replaceable", (: replaceable($(me), ({ "probe\0x" })) :), (: replaceable($(me), ({ "probe" })) :), 0 }),
    ({ 1, "fetch_variable", (: fetch_variable("marker\0x") :), (: fetch_variable("marker") :), 7 }),
    ({ 1, "store_variable", (: store_variable("marker\0x", 8) :), (: store_variable("marker", 7) :), 0 }),
    ({ 1, "parse_add_rule", (: parse_add_rule("probe\0x", "") :), (: parse_add_rule("probe", "") :), 0 }),
    ({ 2, "parse_add_rule", (: parse_add_rule("probe", "\0x") :), 0, 0 }),
    ({ 1, "parse_add_synonym", (: parse_add_synonym("glance\0x", "probe") :),
       (: parse_add_synonym("glance", "probe") :), 0 }),
    ({ 2, "parse_add_synonym", (: parse_add_synonym("glance", "probe\0x") :), 0, 0 }),
    ({ 1, "parse_remove", (: parse_remove("probe\0x") :), (: parse_remove("probe") :), 0 }),
    ({ 2, "socket_create", (: socket_create(1, "probe\0x", "probe") :),
       (: socket_close(socket_create(1, "probe", "probe")) :), 1 }),
    ({ 3, "socket_create", (: socket_create(1, "probe", "probe\0x") :), 0, 0 }),
    ({ 2, "socket_listen", (: socket_listen(-1, "probe\0x") :), (: socket_listen(-1, "probe") :), -5 }),
    ({ 2, "socket_accept", (: socket_accept(-1, "probe\0x", "probe") :), 0, 0 }),
    ({ 3, "socket_accept", (: socket_accept(-1, "probe", "probe\0x") :), 0, 0 }),
    ({ 3, "socket_connect", (: socket_connect(-1, "127.0.0.1 1", "probe\0x", "probe") :), 0, 0 }),
    ({ 4, "socket_connect", (: socket_connect(-1, "127.0.0.1 1", "probe", "probe\0x") :), 0, 0 }),
    ({ 3, "socket_release", (: socket_release(-1, $(me), "probe\0x") :), 0, 0 }),
    ({ 2, "socket_acquire", (: socket_acquire(-1, "probe\0x", "probe", "probe") :), 0, 0 }),
    ({ 4, "socket_acquire", (: socket_acquire(-1, "probe", "probe", "probe\0x") :), 0, 0 }),
    ({ 3, "external_start", (: external_start(1, "-a", "probe\0x", "probe") :), 0, 0 }),
    ({ 5, "external_start", (: external_start(1, "-a", "probe", "probe", "probe\0x") :), 0, 0 }),
    ({ 2, "resolve", (: resolve("localhost", "probe\0x") :), 0, 0 }),
  });
  parse_init();
  foreach (mixed *c in cases) {
    EXPECT_ERROR(NUL_ERROR(c[0], c[1]), evaluate(c[2]));
    // The row leads so that a failure names its case.
    if (c[3]) EXPECT_EQ(({ c[1], c[4] }), ({ c[1], evaluate(c[3]) }));
  }
  // No refused call-out was scheduled.
  EXPECT_EQ(-1, find_call_out("probe"));
  // call_other keeps answering as for any name no function has, whether
  // the name is a constant or made at run time.
  EXPECT_EQ(0, call_other(me, "probe\0x"));
  EXPECT_EQ(0, call_other(me, joined("probe", "\0x")));
  EXPECT_EQ(({ 0 }), call_other(({ me }), joined("probe", "\0x")));
  EXPECT_EQ(1, call_other(me, joined("pro", "be")));
}

// The verb of the sentence tests below: a sentence that reaches it counts.
int can_count() { return 1; }
int do_count() { return count(); }

// Identities, SQL text, sentences, patterns and digest names.  The master's
// valid_seteuid (which refuses "Forbidden") and valid_database (which
// refuses a DELETE without a WHERE) would approve the whole text while the
// euid or the statement became the text before the NUL; a command hook that
// refused a line would see the parser run the verb before the NUL.
void test_every_identity_and_text_efun_refuses_a_nul_byte() {
  object me = this_object();
  string euid = geteuid(me);
  int before = calls;
  int h = db_connect("", "nul_gates.db");
  // Its commits need not wait for the disk (see db.c).
  db_exec(h, "PRAGMA synchronous = OFF");
  db_exec(h, "DROP TABLE IF EXISTS notes");
  db_exec(h, "CREATE TABLE notes (id INTEGER)");
  db_exec(h, "INSERT INTO notes VALUES (1), (2), (3)");
  set_privs(me, "Tester");
  parse_init();
  parse_add_rule("count", "");
  mixed *cases = ({
    ({ 1, "seteuid", (: seteuid("Forbidden\0x") :) }),
    ({ 2, "set_privs", (: set_privs($(me), "Root\0x") :) }),
    ({ 1, "set_author", (: set_author("Root\0x") :) }),
    ({ 1, "domain_stats", (: domain_stats("Tests\0x") :) }),
    ({ 1, "author_stats", (: author_stats("Tester\0x") :) }),
    ({ 2, "db_exec", (: db_exec($(h), "DELETE FROM notes\0 WHERE id = 2") :) }),
    ({ 2, "async_db_exec", (: async_db_exec($(h), "DELETE FROM notes\0 WHERE id = 2", (: noop :)) :) }),
    ({ 1, "db_connect", (: db_connect("host\0x", "nul_gates.db") :) }),
    ({ 3, "db_connect", (: db_connect("", "nul_gates.db", "user\0x") :) }),
    ({ 1, "objects", (: objects("count\0x") :) }),
    ({ 1, "parse_sentence", (: parse_sentence("count\0x") :) }),
    ({ 2, "parse_my_rules", (: parse_my_rules($(me), "count\0x", 1) :) }),
    ({ 1, "parse_command", (: parse_command("count\0x", $(me), "'count'") :) }),
    ({ 3, "parse_command", (: parse_command("count", $(me), "'count'\0 %s") :) }),
    ({ 2, "regexp", (: regexp(({ "a" }), "a\0b") :) }),
    ({ 2, "regexp", (: regexp("a", "a\0b") :) }),
    ({ 2, "reg_assoc", (: reg_assoc("a", ({ "a\0b" }), ({ 1 })) :) }),
    ({ 2, "pcre_match", (: pcre_match("a", "a\0b") :) }),
    ({ 2, "pcre_match", (: pcre_match(({ "a" }), "a\0b") :) }),
    ({ 2, "pcre_match_all", (: pcre_match_all("a", "a\0b") :) }),
    ({ 2, "pcre_extract", (: pcre_extract("a", "(a)\0b") :) }),
    ({ 2, "pcre_replace", (: pcre_replace("a", "(a)\0b", ({ "x" })) :) }),
    ({ 2, "pcre_replace_callback", (: pcre_replace_callback("a", "(a)\0b", "upper") :) }),
    ({ 2, "pcre_assoc", (: pcre_assoc("a", ({ "a\0b" }), ({ 1 })) :) }),
    ({ 1, "hash", (: hash("sha256\0x", "a") :) }),
    ({ 1, "set_debug_level", (: set_debug_level("call_out\0x") :) }),
    ({ 1, "clear_debug_level", (: clear_debug_level("call_out\0x") :) }),
  });
  foreach (mixed *c in cases)
    EXPECT_ERROR(NUL_ERROR(c[0], c[1]), evaluate(c[2]));
  // The gates hold for the texts before the NULs.
  EXPECT_EQ(0, seteuid("Forbidden"));
  EXPECT_ERROR("Database security violation attempted", db_exec(h, "DELETE FROM notes"));
  // Nothing changed: no euid, privileges, author, row or call.
  EXPECT_EQ(euid, geteuid(me));
  EXPECT_EQ("Tester", query_privs(me));
  EXPECT_EQ(0, author_stats("Root"));
  EXPECT_EQ(3, db_exec(h, "SELECT id FROM notes"));
  EXPECT_EQ(before, calls);
  // The verb itself is reached by a sentence without the NUL.
  EXPECT_EQ(1, parse_sentence("count"));
  EXPECT_EQ(before + 1, calls);
  parse_remove("count");
  db_close(h);
}

// A name the master answers holding a NUL byte names nothing: not the uid,
// domain, author or privileges of a new object before the NUL, nor the file
// to read, include or inherit, nor the include directory or object name.
#define NUL_OBJECT(apply) ("/test/helpers/nul/" + apply)

void test_master_answers_holding_a_nul_byte_name_nothing() {
  EXPECT_ERROR("Illegal object to load: return value of master::creator_file() holds a NUL byte.",
               load_object(NUL_OBJECT("creator_file")));
  EXPECT_EQ(0, find_object(NUL_OBJECT("creator_file")));
  EXPECT_ERROR("'domain_file' in the master object returned a string holding a NUL byte!",
               load_object(NUL_OBJECT("domain_file")));
  EXPECT_EQ(0, find_object(NUL_OBJECT("domain_file")));
  // No author and no privileges rather than the ones before the NUL.
  EXPECT_EQ(1, load_object(NUL_OBJECT("author_file"))->loaded());
  EXPECT_EQ(1, load_object(NUL_OBJECT("privs_file"))->loaded());
  EXPECT_EQ(0, query_privs(find_object(NUL_OBJECT("privs_file"))));
  EXPECT_EQ(0, author_stats("Nulcut"));
  EXPECT_EQ(0, domain_stats("Nulcut"));
  EXPECT_EQ(0, author_stats("Root"));

  // Refused like a failing valid_read, where the cut name would read
  // public.txt.
  EXPECT_EQ("public\n", read_file(NUL_OBJECT("public.txt")));
  EXPECT_EQ(0, read_file(NUL_OBJECT("valid_read")));
  // No answer: the names as written, which are missing.
  mixed *cases = ({
    ({ "include_file", "Error in loading object '" + NUL_OBJECT("include_file") + "'" }),
    ({ "get_include_path", "Error in loading object '" + NUL_OBJECT("get_include_path") + "'" }),
    ({ "inherit_program", "Inherited file '" + NUL_OBJECT("nul_missing") + "' does not exist!" }),
  });
  foreach (mixed *c in cases) EXPECT_ERROR(c[1], load_object(NUL_OBJECT(c[0])));
  object named = load_object(NUL_OBJECT("object_name"));
  EXPECT_EQ(file_name(named), sprintf("%O", named));
}

string *tests() {
  return ({ "test_every_name_efun_refuses_a_nul_byte", "test_every_object_name_efun_refuses_a_nul_byte",
            "test_every_function_name_efun_refuses_a_nul_byte",
            "test_every_identity_and_text_efun_refuses_a_nul_byte",
            "test_master_answers_holding_a_nul_byte_name_nothing" });
}
