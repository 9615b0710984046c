// Directory listings, file status and rearranging files: get_dir, stat,
// file_size, mkdir, rm, rmdir, rename and cp; the path checks they ask for.
#include <test.h>

#define DIR "/scratch_fm"
#define REFUSER "/test/helpers/files/refuser"

void setup() {
  if (file_size(DIR) == -2) {
    foreach (string f in get_dir(DIR "/sub/")) rm(DIR "/sub/" + f);
    rmdir(DIR "/sub");
    foreach (string f in get_dir(DIR "/")) rm(DIR "/" + f);
  } else {
    mkdir(DIR);
  }
  write_file(DIR "/b.c", "bb", 1);
  write_file(DIR "/a.c", "a", 1);
  write_file(DIR "/a.h", "hhh", 1);
  write_file(DIR "/.hidden", "", 1);
  mkdir(DIR "/sub");
}

void test_get_dir_patterns() {
  setup();
  // ({ argument, expected })
  mixed *cases = ({
    ({ DIR, ({ "scratch_fm" }) }),
    ({ DIR "/", ({ ".hidden", "a.c", "a.h", "b.c", "sub" }) }),
    ({ DIR "/.", ({ ".hidden", "a.c", "a.h", "b.c", "sub" }) }),
    ({ DIR "/*", ({ ".", "..", ".hidden", "a.c", "a.h", "b.c", "sub" }) }),
    ({ DIR "/*.c", ({ "a.c", "b.c" }) }),
    ({ DIR "/a.?", ({ "a.c", "a.h" }) }),
    ({ DIR "/a\\.c", ({ "a.c" }) }),
    ({ DIR "/*.x", ({}) }),
    ({ DIR "/a.c", ({ "a.c" }) }),
    ({ DIR "/nowhere/*", 0 }),
    ({ DIR "/nowhere/", 0 }),
  });
  foreach (mixed *c in cases) EXPECT_EQ(c, ({ c[0], get_dir(c[0]) }));
  mixed *long = get_dir(DIR "/*", -1);
  EXPECT_EQ(({ ".", -2 }), long[0][0..1]);
  EXPECT_EQ(({ "a.h", 3 }), long[4][0..1]);
  EXPECT_EQ(({ "sub", -2 }), long[6][0..1]);
  EXPECT(long[4][2] > 0);
  EXPECT_EQ(({ ({ "b.c", 2, stat(DIR "/b.c")[1] }) }), get_dir(DIR "/b.c", -1));
}

void test_file_size_and_stat() {
  setup();
  mixed *cases = ({
    ({ DIR "/a.h", 3 }), ({ DIR, -2 }), ({ DIR "/", -2 }), ({ DIR "/a.h/", -1 }),
    ({ DIR "/none", -1 }),
  });
  foreach (mixed *c in cases) EXPECT_EQ(c, ({ c[0], file_size(c[0]) }));
  mixed *st = stat(DIR "/a.h");
  EXPECT_EQ(4, sizeof(st));
  EXPECT_EQ(({ 3, 0 }), ({ st[0], st[2] }));
  EXPECT(st[1] > 0 && st[3] > 0);
  // A loaded object's source reports its load time.
  load_object("/test/helpers/plain");
  EXPECT(stat("/test/helpers/plain.c")[2] > 0);
  EXPECT_EQ(get_dir(DIR), stat(DIR));
  EXPECT_EQ(get_dir(DIR "/"), stat(DIR "/"));
  EXPECT_EQ(({}), stat(DIR "/none"));
}

#define RAW_BYTES "/test/helpers/ffi/raw_bytes"

// A name on disk that is no UTF-8 (a byte of latin-1, as an upload or an
// unpacked archive makes) is listed with U+FFFD in place of its invalid
// bytes: every listing is strings that the string efuns take, and the size
// and time are still those of the file.
void test_names_that_are_no_utf8() {
  setup();
  mkdir(DIR "/odd");
  write_file(DIR "/odd/x", "12345", 1);
  write_file(DIR "/odd/y", "1", 1);
  buffer raw = to_buffer("scratch_fm/odd/a") + to_buffer(({ 0xff })) + to_buffer("b");
  EXPECT_EQ(0, RAW_BYTES->rename_bytes(to_buffer("scratch_fm/odd/x"), raw));
  string odd = "a\ufffdb";
  mixed *names = get_dir(DIR "/odd/");
  EXPECT_EQ(({ ({ odd, "y" }), ({ strlen(odd), 1 }) }), ({ names, map(names, (: strlen :)) }));
  mixed *long = get_dir(DIR "/odd/", -1);
  EXPECT_EQ(({ ({ odd, 5 }), ({ "y", 1 }) }), ({ long[0][0..1], long[1][0..1] }));
  EXPECT(long[0][2] > 0);
  EXPECT_EQ(({ odd }), get_dir(DIR "/odd/a*"));
  EXPECT_EQ(names, stat(DIR "/odd/"));
  EXPECT_EQ(0, RAW_BYTES->rename_bytes(raw, to_buffer("scratch_fm/odd/x")));
  rm(DIR "/odd/x");
  rm(DIR "/odd/y");
  rmdir(DIR "/odd");
}

void test_make_and_remove() {
  setup();
  EXPECT_EQ(1, mkdir(DIR "/new"));
  EXPECT_EQ(0, mkdir(DIR "/new"));
  EXPECT_EQ(-2, file_size(DIR "/new"));
  write_file(DIR "/new/f", "x");
  EXPECT_EQ(0, rmdir(DIR "/new"));
  EXPECT_EQ(1, rm(DIR "/new/f"));
  EXPECT_EQ(0, rm(DIR "/new/f"));
  EXPECT_EQ(1, rmdir(DIR "/new"));
  EXPECT_EQ(-1, file_size(DIR "/new"));
}

void test_rename_and_cp() {
  setup();
  EXPECT_EQ(0, rename(DIR "/a.c", DIR "/moved.c"));
  EXPECT_EQ(({ -1, 1 }), ({ file_size(DIR "/a.c"), file_size(DIR "/moved.c") }));
  // Onto a directory: into it.
  EXPECT_EQ(0, rename(DIR "/moved.c", DIR "/sub"));
  EXPECT_EQ("a", read_file(DIR "/sub/moved.c"));
  EXPECT_ERROR("`/scratch_fm/b.c' and `/scratch_fm/b.c' are the same file", rename(DIR "/b.c", DIR "/b.c"));
  EXPECT_ERROR("/scratch_fm/none: lstat failed", rename(DIR "/none", DIR "/x"));
  mkdir(DIR "/sub/b.c");
  EXPECT_ERROR("/scratch_fm/sub/b.c: cannot overwrite directory", rename(DIR "/b.c", DIR "/sub"));
  rmdir(DIR "/sub/b.c");

  EXPECT_EQ(1, cp(DIR "/b.c", DIR "/a.h"));
  EXPECT_EQ(({ "bb", "bb" }), ({ read_file(DIR "/b.c"), read_file(DIR "/a.h") }));
  EXPECT_EQ(1, cp(DIR "/a.h", DIR "/sub"));
  EXPECT_EQ("bb", read_file(DIR "/sub/a.h"));
  EXPECT_ERROR("`/scratch_fm/a.h' and `/scratch_fm/a.h' are the same file", cp(DIR "/a.h", DIR "/a.h"));
  EXPECT_ERROR("/scratch_fm/none: lstat failed", cp(DIR "/none", DIR "/x"));
  EXPECT_EQ(-1, cp(DIR "/sub", DIR "/x"));
}

// A target directory and name joined longer than the system takes is
// refused, never cut.
void test_a_joined_target_too_long_is_refused() {
  if (file_size(DIR) != -2) mkdir(DIR);
  string long_dir = DIR "/" + sprintf("%'d'200s", "");
  string deep = long_dir;
  mkdir(long_dir);
  for (int k = 0; k < 19; k++) {
    deep += "/" + sprintf("%'d'200s", "");
    mkdir(deep);
  }
  string name = sprintf("%'n'250s", "");
  write_file(DIR "/" + name, "n");
  EXPECT_EQ(-2, file_size(deep));
  EXPECT_EQ(-1, cp(DIR "/" + name, deep));
  EXPECT_EQ(1, rename(DIR "/" + name, deep));
  EXPECT_EQ("n", read_file(DIR "/" + name));
}

// Every check names its operation; a refused one changes nothing.
void test_path_checks_and_refusals() {
  setup();
  mixed *cases = ({
    ({ (: read_file, DIR "/a.c" :), ({ ({ DIR "/a.c", "read_file", "read" }) }) }),
    ({ (: read_bytes, DIR "/a.c" :), ({ ({ DIR "/a.c", "read_bytes", "read" }) }) }),
    ({ (: read_buffer, DIR "/a.c" :), ({ ({ DIR "/a.c", "read_bytes", "read" }) }) }),
    ({ (: write_file, DIR "/w", "x" :), ({ ({ DIR "/w", "write_file", "write" }) }) }),
    ({ (: write_bytes, DIR "/w", 0, "y" :), ({ ({ DIR "/w", "write_bytes", "write" }) }) }),
    ({ (: write_buffer, DIR "/w", 0, "y" :), ({ ({ DIR "/w", "write_bytes", "write" }) }) }),
    ({ (: get_dir, DIR "/" :), ({ ({ DIR "/", "stat", "read" }) }) }),
    ({ (: stat, DIR "/a.c" :), ({ ({ DIR "/a.c", "stat", "read" }) }) }),
    ({ (: file_size, DIR "/a.c" :), ({ ({ DIR "/a.c", "file_size", "read" }) }) }),
    ({ (: mkdir, DIR "/d" :), ({ ({ DIR "/d", "mkdir", "write" }) }) }),
    ({ (: rmdir, DIR "/d" :), ({ ({ DIR "/d", "rmdir", "write" }) }) }),
    ({ (: rm, DIR "/w" :), ({ ({ DIR "/w", "remove_file", "write" }) }) }),
    ({ (: rename, DIR "/a.c", DIR "/r.c" :),
       ({ ({ DIR "/a.c", "rename", "write" }), ({ DIR "/r.c", "rename", "write" }),
          ({ "scratch_fm/r.c", "file_size", "read" }) }) }),
    ({ (: cp, DIR "/r.c", DIR "/c.c" :),
       ({ ({ DIR "/r.c", "move_file", "read" }), ({ DIR "/c.c", "move_file", "write" }),
          ({ "scratch_fm/c.c", "file_size", "read" }) }) }),
  });
  foreach (mixed *c in cases) {
    find_object("/master")->start_path_log();
    evaluate(c[0]);
    EXPECT_EQ(c[1], find_object("/master")->stop_path_log());
  }

  object r = load_object(REFUSER);
  string before = read_file(DIR "/a.h");
  EXPECT_EQ(0, r->do_read_file(DIR "/a.h"));
  EXPECT_EQ(0, r->do_read_bytes(DIR "/a.h"));
  EXPECT_EQ(0, r->do_read_buffer(DIR "/a.h"));
  EXPECT_EQ(0, r->do_get_dir(DIR "/"));
  EXPECT_EQ(0, r->do_stat(DIR "/a.h"));
  EXPECT_EQ(-1, r->do_file_size(DIR "/a.h"));
  foreach (string f in ({ "do_write_file", "do_write_bytes", "do_write_buffer", "do_mkdir" }))
    EXPECT_EQ(({ f, 0 }), ({ f, call_other(r, f, DIR "/refused") }));
  EXPECT_EQ(({}), get_dir(DIR "/refused*"));
  EXPECT_EQ(0, r->do_rm(DIR "/a.h"));
  EXPECT_EQ(0, r->do_rmdir(DIR "/sub"));
  EXPECT_EQ(1, r->do_rename(DIR "/a.h", DIR "/refused"));
  EXPECT_EQ(-1, r->do_cp(DIR "/a.h", DIR "/refused"));
  EXPECT_EQ(({ before, -2 }), ({ read_file(DIR "/a.h"), file_size(DIR "/sub") }));
  r->allow_reads(1);
  EXPECT_EQ(-2, r->do_cp(DIR "/a.h", DIR "/refused"));
  r->allow_reads(0);
  EXPECT_EQ(({}), get_dir(DIR "/refused*"));
}

string *tests() {
  return ({ "test_get_dir_patterns", "test_file_size_and_stat", "test_names_that_are_no_utf8",
            "test_make_and_remove", "test_rename_and_cp", "test_a_joined_target_too_long_is_refused",
            "test_path_checks_and_refusals" });
}
