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

string *tests() {
  return ({ "test_every_name_efun_refuses_a_nul_byte", "test_every_object_name_efun_refuses_a_nul_byte" });
}
