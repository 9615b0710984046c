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
#define ODD DIR "/odd/"
#define FFFD "\ufffd"

// The name on disk of scratch_fm/odd/ + prefix + bytes + suffix.
private buffer raw_name(string prefix, int *bytes, string suffix) {
  return to_buffer("scratch_fm/odd/" + prefix) + to_buffer(bytes) + to_buffer(suffix);
}

// A name on disk that is no UTF-8 (a byte of latin-1, as an upload or an
// unpacked archive makes) is listed, not left out: U+FFFD in place of each
// invalid sequence, then "#x" and the invalid bytes in hex, a text that no
// file efun takes.  So a listed name reaches the file whose size it shows
// or no file, even beside a file bearing the repaired text, names that
// repair alike stay apart, and a pattern matches the name as listed.
void test_names_that_are_no_utf8() {
  setup();
  mkdir(DIR "/odd");
  // ({ name on disk, text, name listed })
  mixed *files = ({
    ({ raw_name("a", ({ 0xff }), "b"), "ONE", "a" FFFD "b#xFF" }),
    ({ raw_name("a", ({ 0xfe }), "b"), "TWO-TWO", "a" FFFD "b#xFE" }),
    ({ raw_name("", ({ 0xe2, 0x82 }), "c" FFFD), "THREE", FFFD "c" FFFD "#xE282" }),
    ({ to_buffer("scratch_fm/odd/a" FFFD "b"), "REAL-FFFD", "a" FFFD "b" }),
    ({ to_buffer("scratch_fm/odd/y"), "y", "y" }),
  });
  foreach (mixed *f in files) {
    write_file(DIR "/odd/made", f[1], 1);
    EXPECT_EQ(0, RAW_BYTES->rename_bytes(to_buffer("scratch_fm/odd/made"), f[0]));
  }
  mixed *all = sort_array(map(files, (: $1[2] :)), 1);
  EXPECT_EQ(all, get_dir(ODD));
  EXPECT_EQ(all, stat(ODD));
  // ({ argument, names listed })
  mixed *listings = ({
    ({ ODD, all }),
    ({ ODD "a*", ({ "a" FFFD "b", "a" FFFD "b#xFE", "a" FFFD "b#xFF" }) }),
    ({ ODD "*b", ({ "a" FFFD "b" }) }),
    ({ ODD "a" FFFD "b*", ({ "a" FFFD "b", "a" FFFD "b#xFE", "a" FFFD "b#xFF" }) }),
    // The mark is no text a pattern may hold.
    ({ ODD "*#xFF", 0 }),
  });
  foreach (mixed *c in listings) {
    EXPECT_EQ(c, ({ c[0], get_dir(c[0]) }));
    mixed *long = get_dir(c[0], -1);
    EXPECT_EQ(c, ({ c[0], long ? map(long, (: $1[0] :)) : 0 }));
    // Each entry's size is that of the file listed under it, and its name
    // reaches that file or none.
    foreach (mixed *e in long ? long : ({})) {
      mixed *f = filter(files, (: $1[2] == $(e[0]) :))[0];
      string path = ODD + e[0];
      EXPECT_EQ(({ e[0], strlen(f[1]) }), ({ e[0], e[1] }));
      EXPECT(e[2] > 0);
      mixed size = file_size(path), text = read_file(path);
      EXPECT_EQ(({ e[0], size == -1 ? 0 : f[1] }), ({ e[0], text }));
      EXPECT(size == -1 || size == e[1]);
    }
  }
  // Nor does a marked name reach a file made later under that very text.
  write_file(DIR "/odd/made", "MARKED", 1);
  buffer marked = to_buffer("scratch_fm/odd/a" FFFD "b#xFF");
  EXPECT_EQ(0, RAW_BYTES->rename_bytes(to_buffer("scratch_fm/odd/made"), marked));
  EXPECT_EQ(({ -1, 0, 0 }), ({ file_size(ODD "a" FFFD "b#xFF"), read_file(ODD "a" FFFD "b#xFF"),
                               rm(ODD "a" FFFD "b#xFF") }));
  // Put back under names LPC code removes.
  EXPECT_EQ(0, RAW_BYTES->rename_bytes(marked, to_buffer("scratch_fm/odd/marked")));
  for (int k = 0; k < 3; k++)
    EXPECT_EQ(0, RAW_BYTES->rename_bytes(files[k][0], to_buffer(sprintf("scratch_fm/odd/%d", k))));
  foreach (string f in get_dir(ODD)) EXPECT_EQ(({ f, 1 }), ({ f, rm(ODD + f) }));
  EXPECT_EQ(1, rmdir(DIR "/odd"));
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
