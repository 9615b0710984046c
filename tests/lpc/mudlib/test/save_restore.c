// Save files: the exact layout save_object writes, restore_object of
// written, hand-made, CRLF and damaged files, nosave variables, compressed
// saves, and the path checks.
#include <test.h>

#define DIR "/scratch_save"
#define THING "/test/helpers/save/thing"
#define F DIR "/thing"

object thing() {
  object ob = load_object(THING);
  ob->clear_all();
  ob->fill();
  return ob;
}

void setup() {
  if (file_size(DIR) != -2) mkdir(DIR);
  foreach (string f in get_dir(DIR "/")) rm(DIR "/" + f);
}

// The text of thing's save after fill(); zeros adds the variable holding 0.
string expected_save(int zeros) {
  return "#/test/helpers/save/thing.c\n"
         "base_count 7\n"
         "shared \"base\"\n"
         "number -42\n"
         "real 1.500000\n"
         "text \"one\rtwo\\\"\\\\\"\n"
         "list ({1,\"a\",({2.250000,}),([\"k\":0,]),})\n"
         "map ([\"x\":({1,2,}),])\n" +
         (zeros ? "zero 0\n" : "") +
         "ob \n"
         "cls (/-3,\"p\\\"q\",/)\n";
}

void test_save_file_layout() {
  setup();
  object ob = thing();
  EXPECT_EQ(1, ob->do_save(F ".c", 0));
  EXPECT_EQ(expected_save(0), read_file(F ".o"));
  EXPECT_EQ(1, ob->do_save1(F ".lpc"));
  EXPECT_EQ(expected_save(0), read_file(F ".o"));
  EXPECT_EQ(1, ob->do_save(F, 1));
  EXPECT_EQ(expected_save(1), read_file(F ".o"));
  EXPECT_EQ(({ "thing.o" }), get_dir(DIR "/"));
  // The string form carries the same text.
  EXPECT_EQ(expected_save(0), ob->do_save_text(0));
  EXPECT_EQ(expected_save(1), ob->do_save_text(1));
  EXPECT_EQ("#/test/helpers/save/empty.c\n", load_object("/test/helpers/save/empty")->do_save_text());
  EXPECT_ERROR("first argument must be a string for save_object with 2 args", ob->do_save(0, 1));
}

void test_round_trip() {
  setup();
  object ob = thing();
  mixed *before = ob->values();
  ob->do_save(F, 0);
  ob->clear_all();
  ob->set_scratch(11);
  EXPECT_EQ(1, ob->do_restore1(F));
  before[7] = 0;  // objects are saved as nothing
  EXPECT_EQ(before, ob->values());
  EXPECT_EQ(({ 5, 11 }), ({ ob->query_transient(), ob->query_scratch() }));
  EXPECT(ob->zero_is_undefined());
  EXPECT_EQ(({}), ob->query_lost());

  // A variable missing from the file: cleared, or kept with noclear.
  ob->set_number(0);
  ob->do_save(F, 0);
  ob->set_number(5);
  ob->do_restore(F, 1);
  EXPECT_EQ(5, ob->query_number());
  ob->do_restore(F, 0);
  EXPECT(ob->number_is_undefined());

  // Floats that are not finite, alone and inside containers.
  float inf = 1e308 * 10.0;
  mixed *odd = ({ inf, -inf, ({ inf }), ([ "n" : -inf ]) });
  ob->set_real(-inf);
  ob->set_list(odd);
  ob->do_save(F, 0);
  ob->clear_all();
  EXPECT_EQ(1, ob->do_restore(F, 0));
  EXPECT_EQ(({ -inf, odd }), ({ ob->query_real(), ob->query_list() }));
  float nan = inf - inf;
  ob->set_real(nan);
  ob->do_save(F, 0);
  ob->do_restore(F, 0);
  EXPECT_EQ(sprintf("%O", nan), sprintf("%O", ob->query_real()));
  EXPECT(ob->query_real() != ob->query_real());
  mixed *reader = ({
    ({ "inf", inf }), ({ "-inf", -inf }), ({ "({inf,-inf,1,})", ({ inf, -inf, 1 }) }),
    ({ "([\"a\":-inf,inf:1,])", ([ "a" : -inf, inf : 1 ]) }), ({ "infinite", 0 }),
  });
  foreach (mixed *c in reader) EXPECT_EQ(c, ({ c[0], restore_variable(c[0]) }));
  EXPECT_EQ(({ 0 }), ({ restore_variable("nanx") }));
}

void test_compressed_saves() {
  setup();
  object ob = thing();
  ob->do_save(F, 0);
  EXPECT_EQ(1, ob->do_save(F, 2));
  EXPECT_EQ(({ "thing.o.gz" }), get_dir(DIR "/"));
  buffer raw = read_buffer(F ".o.gz");
  EXPECT_EQ(({ 0x1f, 0x8b }), ({ raw[0], raw[1] }));
  EXPECT_EQ(expected_save(0), read_file(F ".o.gz"));
  // A plain file beside it is not what restore reads.
  write_file(F ".o", "number 1\n", 1);
  ob->clear_all();
  EXPECT_EQ(1, ob->do_restore(F, 0));
  EXPECT_EQ(-42, ob->query_number());
  // A plain save removes the compressed one: it would be stale.
  ob->set_number(3);
  EXPECT_EQ(1, ob->do_save(F, 0));
  EXPECT_EQ(({ "thing.o" }), get_dir(DIR "/"));
  ob->do_restore(F, 0);
  EXPECT_EQ(3, ob->query_number());
}

// A hand-written save at F.o: the old one is removed first, so that the write
// makes a new file instead of waiting for the disk as a replacement does.
private void hand_written(mixed text) {
  if (bufferp(text)) {
    rm(F ".o");
    write_buffer(F ".o", 0, text);
  } else {
    write_file(F ".o", text, 1);
  }
}

void test_restore_hand_written_files() {
  setup();
  object ob = thing();
  string name99 = sprintf("%'v'99s", ""), name100 = sprintf("%'v'100s", "");
  // ({ file text, error or 0, number afterwards, text afterwards, lost variables })
  mixed *cases = ({
    ({ "#/x\n# comment\nnumber 5\ntext \"a\"\n", 0, 5, "a", ({}) }),
    ({ "#/x\r\nnumber 6\r\ntext \"b\\\"\"\r\n", 0, 6, "b\"", ({}) }),
    ({ "number 7\n\ntext \"c\"\n", "restore_object(): Illegal file format - 1 ().", 7, 0, ({}) }),
    ({ "number 8\nnumberonly\n", "restore_object(): Illegal file format - 1 (numberonly).", 8, 0, ({}) }),
    ({ name99 + " 1\n", 0, 0, 0, ({ ({ name99, 1 }) }) }),
    ({ name100 + " 1\n", "restore_object(): Illegal file format - 1 (" + name100 + " 1).", 0, 0, ({}) }),
    ({ "number (x\n", "restore_object(): Illegal general format while restoring number.", 0, 0, ({}) }),
    ({ "number -x\n", "restore_object(): Illegal numeric format while restoring number.", 0, 0, ({}) }),
    ({ "list ({1,2\n", "restore_object(): Illegal array format while restoring list.", 0, 0, ({}) }),
    ({ "map ([1:2\n", "restore_object(): Illegal mapping format while restoring map.", 0, 0, ({}) }),
    ({ "text \"abc\n", "restore_object(): Illegal string format while restoring text.", 0, 0, ({}) }),
    ({ "cls (/1,\n", "restore_object(): Illegal class format while restoring cls.", 0, 0, ({}) }),
    ({ "gone 5\ntransient 3\nnumber 9\n", 0, 9, 0, ({ ({ "gone", 5 }), ({ "transient", 3 }) }) }),
  });
  foreach (mixed *c in cases) {
    hand_written(c[0]);
    ob->clear_all();
    ob->set_number(-1);
    mixed err = catch(ob->do_restore(F, 0));
    if (stringp(err)) err = err[1..<2];
    EXPECT_EQ(c, ({ c[0], err, ob->query_number(), ob->query_text(), ob->query_lost() }));
  }
  EXPECT_EQ(5, ob->query_transient());

  // Invalid UTF-8 inside a string value.
  buffer b = allocate_buffer(9);
  b[0] = 't'; b[1] = 'e'; b[2] = 'x'; b[3] = 't'; b[4] = ' '; b[5] = '"'; b[6] = 0xff; b[7] = '"'; b[8] = '\n';
  hand_written(b);
  EXPECT_ERROR("restore_object(): Invalid utf8 string while restoring text.", ob->do_restore(F, 0));

  // Two lines for a name saved once (scratch's shared is behind a nosave
  // inherit): each sets that variable, so the last wins.
  hand_written("shared \"one\"\nshared \"two\"\n");
  ob->do_restore(F, 0);
  EXPECT_EQ(({ 0, "two" }), ob->base_values());
  // A line for a variable that only a nosave inherit brings still sets it
  // (a file written before the inherit became nosave).
  ob->set_scratch(11);
  mixed *lost = ob->query_lost();
  hand_written("scratch_value 5\n");
  ob->do_restore(F, 1);
  EXPECT_EQ(5, ob->query_scratch());
  EXPECT_EQ(lost, ob->query_lost());

  hand_written("");
  ob->set_number(4);
  EXPECT_EQ(0, ob->do_restore(F, 0));
  EXPECT_EQ(4, ob->query_number());
  EXPECT_EQ(0, ob->do_restore(DIR "/missing", 0));
}

void test_save_paths_and_failures() {
  setup();
  object ob = thing();
  find_object("/master")->start_path_log();
  ob->do_save(DIR "/x.c", 0);
  ob->do_restore(DIR "/x", 0);
  EXPECT_EQ(({ ({ DIR "/x.o", "save_object", "write" }), ({ DIR "/x.o", "restore_object", "read" }) }),
            find_object("/master")->stop_path_log());

  object r = load_object("/test/helpers/files/refuser");
  EXPECT_ERROR("Denied write permission in save_object().", r->do_save_object(DIR "/refused"));
  EXPECT_ERROR("restore_object: read permission denied: " DIR "/x.o.", r->do_restore_object(DIR "/x"));

  // A name too long for the system is refused, never cut to another name.
  string long = DIR "/" + sprintf("%'l'254s", "");
  EXPECT_ERROR("Could not open " + long + ".o.tmp for a save.", ob->do_save(long, 0));
  // An error in the middle of a save leaves no temporary file.
  mixed deep = ({});
  for (int k = 0; k < 101; k++) deep = ({ deep });
  ob->set_list(deep);
  EXPECT_ERROR("Mappings and/or arrays nested too deep (100) for save_object -- possibly a reference loop; see "
               "has_cycle()",
               ob->do_save(DIR "/deep", 0));
  EXPECT_EQ(({ "x.o" }), get_dir(DIR "/"));
}

// restore_object reads the compressed save when it exists and the plain one
// otherwise, and asks the master about that file alone: a refused .o.gz is
// an error, never a quiet fall back to an older .o beside it.
void test_restore_asks_about_the_file_it_reads() {
  object ob = thing();
  // ({ .o.gz present, file refused, error or 0, number afterwards })
  mixed *cases = ({
    ({ 1, 0, 0, 2 }),
    ({ 1, F ".o.gz", "restore_object: read permission denied: " F ".o.gz.", -1 }),
    ({ 0, 0, 0, 1 }),
    ({ 0, F ".o", "restore_object: read permission denied: " F ".o.", -1 }),
  });
  foreach (mixed *c in cases) {
    setup();
    if (c[0]) {
      ob->set_number(2);
      ob->do_save(F, 2);
    }
    write_file(F ".o", "number 1\n", 1);
    ob->set_number(-1);
    ob->refuse_read_of(c[1]);
    find_object("/master")->start_path_log();
    mixed err = catch(ob->do_restore(F, 0));
    mixed *asked = find_object("/master")->stop_path_log();
    ob->refuse_read_of(0);
    if (stringp(err)) err = err[1..<2];
    EXPECT_EQ(c, ({ c[0], c[1], err, ob->query_number() }));
    EXPECT_EQ(({ ({ c[0] ? F ".o.gz" : F ".o", "restore_object", "read" }) }), asked);
  }
}

// A compressed save that is cut short or has a damaged byte is a read error
// for restore_object, which then changes no variable; read_file keeps what
// it could read before the damage.
void test_damaged_compressed_saves() {
  object ob = thing();
  setup();
  ob->do_save(F, 2);
  buffer whole = read_buffer(F ".o.gz");
  buffer flipped = whole[0..];
  flipped[sizeof(whole) / 2] = flipped[sizeof(whole) / 2] ^ 0x55;
  // ({ bytes of the file, what read_file may give })
  mixed *cases = ({
    ({ whole[0..sizeof(whole) / 2], "prefix" }),
    ({ whole[0..<9], "prefix" }),
    ({ flipped, "anything" }),
  });
  foreach (mixed *c in cases) {
    rm(F ".o.gz");
    write_buffer(F ".o.gz", 0, c[0]);
    ob->clear_all();
    ob->set_number(-1);
    mixed err = catch(ob->do_restore(F, 0));
    EXPECT(stringp(err) && strsrch(err, "*restore_object: Error reading file: ") == 0);
    EXPECT_EQ(({ -1, 0 }), ({ ob->query_number(), ob->query_text() }));
    mixed text = read_file(F ".o.gz");
    if (c[1] == "prefix") EXPECT(stringp(text) && strsrch(expected_save(0), text) == 0);
  }
  // The whole file still restores.
  rm(F ".o.gz");
  write_buffer(F ".o.gz", 0, whole);
  EXPECT_EQ(1, ob->do_restore(F, 0));
  EXPECT_EQ(-42, ob->query_number());
}

// A compressed save cut at any length short of its whole (in the gzip
// header, the compressed data, or the check sum and length that end it) is
// refused by restore_object with an error naming the cut, before any
// variable is cleared; only the whole file restores.  The save's text is
// longer than one block of the reader, and its numbers differ, so that the
// compressed data spans many blocks of the inflater.  Every length within
// 64 bytes of either end is tried, and a thousand between, over three
// tests: one evaluation for them all would take most of its limit on a
// loaded machine.  Each restore reads the whole cut file, so the parts end
// at 58% and 82% of the file's length, where the cost of the lengths
// before reaches a third and two thirds of the whole.
#define CUT_ERROR ("*restore_object: Error reading file: " + F[1..] + ".o.gz,  error: unexpected end of file.\n")

// Tries the lengths of the part numbered 0 to 2 and gives
// ({ the object, its values as saved, the whole save, the length of the
// cut file left }).  The lengths are tried in order: the cut file made at
// the first grows by writes in place, which wait for no disk, so that its
// many texts cost no more waits than one.
private mixed *expect_cuts_refused(int part) {
  object ob = thing();
  setup();
  string *many = allocate(3000);
  for (int k = 0; k < sizeof(many); k++) many[k] = "line " + (k * 7919 % 100003) + " of the long text";
  ob->set_list(many);
  ob->do_save(F, 2);
  mixed *saved = ob->values();
  buffer whole = read_buffer(F ".o.gz");
  int size = sizeof(whole);
  EXPECT(size > 5000);
  int *wrong = ({});
  int have = 0;
  int *ends = ({ 0, size * 58 / 100, size * 82 / 100, size });
  for (int k = ends[part]; k < ends[part + 1]; k++) {
    if (k >= 64 && k < size - 64 && k % (size / 1000)) continue;
    ob->clear_all();
    ob->set_number(-1);
    string kept = save_variable(ob->values());
    if (have) {
      write_in_place(F ".o.gz", have, whole[have..k - 1]);
    } else {
      rm(F ".o.gz");
      write_buffer(F ".o.gz", 0, whole[0..k - 1]);
    }
    have = k;
    mixed err = catch(ob->do_restore(F, 0));
    if (err != CUT_ERROR || save_variable(ob->values()) != kept || file_size(F ".o.gz") != k) wrong += ({ k });
  }
  EXPECT_EQ(({}), wrong);
  return ({ ob, saved, whole, have });
}

void test_compressed_saves_cut_in_the_first_part() { expect_cuts_refused(0); }
void test_compressed_saves_cut_in_the_second_part() { expect_cuts_refused(1); }

void test_compressed_saves_cut_in_the_last_part() {
  mixed *cut = expect_cuts_refused(2);
  object ob = cut[0];
  mixed *saved = cut[1];
  buffer whole = cut[2];
  int have = cut[3];
  write_in_place(F ".o.gz", have, whole[have..]);
  EXPECT_EQ(1, ob->do_restore(F, 0));
  saved[7] = 0;  // objects are saved as nothing
  EXPECT_EQ(saved, ob->values());

  // A save of one long string, cut at half: the string is not restored
  // short and nothing is cleared.
  string long = sprintf("%'abcdefghij'300000s", "");
  ob->set_text(long);
  ob->do_save(F, 2);
  whole = read_buffer(F ".o.gz");
  rm(F ".o.gz");
  write_buffer(F ".o.gz", 0, whole[0..sizeof(whole) / 2 - 1]);
  ob->set_text("before");
  ob->set_number(5);
  EXPECT_EQ(({ CUT_ERROR, "before", 5 }), ({ catch(ob->do_restore(F, 0)), ob->query_text(), ob->query_number() }));
  write_in_place(F ".o.gz", sizeof(whole) / 2, whole[sizeof(whole) / 2..]);
  EXPECT_EQ(({ 1, long }), ({ ob->do_restore(F, 0), ob->query_text() }));
}

private int empty_case(string s) {
  switch (s) {
    case "":
      return 1;
  }
  return 0;
}

// "" is one string however it is made.  A restore reads an empty key as a
// text of no bytes followed by its closing quote; after it, a literal "", an
// empty cut and the restored key must still be the one string, so that
// mapping lookups and `case ""` find each of them, here and in every object.
void test_an_empty_key_restored_is_the_empty_string() {
  object ob = thing();
  mapping m = ([ "": 1 ]);
  string save = "map ([\"\":1,])\n";
  setup();
  hand_written(save);
  foreach (string read in ({ "file", "text" })) {
    if (read == "file") ob->do_restore(F, 0);
    else ob->do_restore_text(save, 0);
    mapping restored = ob->values()[5];
    string cut = "xyz"[2..1];
    EXPECT_EQ(({ read, 1, 1, 1, 1, 1 }), ({ read, m[cut], empty_case(cut), restored[""], restored[cut],
                                         empty_case(keys(restored)[0]) }));
  }
}

string *tests() {
  return ({ "test_save_file_layout", "test_round_trip", "test_compressed_saves",
            "test_restore_hand_written_files", "test_an_empty_key_restored_is_the_empty_string",
            "test_save_paths_and_failures",
            "test_restore_from_string", "test_restore_asks_about_the_file_it_reads",
            "test_damaged_compressed_saves", "test_compressed_saves_cut_in_the_first_part",
            "test_compressed_saves_cut_in_the_second_part", "test_compressed_saves_cut_in_the_last_part",
            "test_a_redeclared_variable_is_saved_once",
            "test_copies_of_one_name_come_back_in_place", "test_old_files_for_several_copies" });
}

// restore_from_string reads save text into the calling object's variables:
// without noclear every saved variable is cleared first, with it the others
// keep their values; a damaged line raises the file format's error.
void test_restore_from_string() {
  object ob = thing();
  ob->do_restore_text("#/test/helpers/save/thing.c\nnumber 5\ntext \"x\"\n", 0);
  EXPECT_EQ(5, ob->query_number());
  EXPECT_EQ("x", ob->query_text());
  EXPECT_EQ(0, ob->query_list());
  ob->fill();
  ob->do_restore_text("number 6\r\n", 1);
  EXPECT_EQ(6, ob->query_number());
  EXPECT_EQ("one\ntwo\"\\", ob->query_text());
  EXPECT_EQ(({ 1, "a", ({ 2.25 }), ([ "k" : 0 ]) }), ob->query_list());
  string saved = ob->do_save_text(0);
  ob->clear_all();
  ob->do_restore_text(saved, 0);
  EXPECT_EQ(6, ob->query_number());
  EXPECT_EQ(({ 1, "a", ({ 2.25 }), ([ "k" : 0 ]) }), ob->query_list());
  EXPECT_ERROR("restore_object(): Illegal file format - 1 (numberonly).",
               ob->do_restore_text("numberonly\n", 1));
}

void test_a_redeclared_variable_is_saved_once() {
  object ob;
  setup();
  ob = load_object("/test/helpers/save/redeclared");
  ob->set_base(7, "base");
  ob->set_label("second");
  ob->set_own(9, 3);
  EXPECT_EQ(1, ob->do_save(DIR "/redeclared"));
  // The inherited base_count, both inherited programs' shared (one line
  // each, in layout order), and the first of the two twice variables.
  EXPECT_EQ("#/test/helpers/save/redeclared.c\nbase_count 7\nshared \"base\"\nshared \"second\"\ntwice 1\n",
            read_file(DIR "/redeclared.o"));
  ob->set_base(0, 0);
  ob->set_label("changed");
  ob->set_own(0, 4);
  EXPECT_EQ(1, ob->do_restore(DIR "/redeclared"));
  EXPECT_EQ(({ 7, "base" }), ob->base_values());
  EXPECT_EQ("second", ob->query_label());
  EXPECT_EQ(({ 0, 4 }), ob->own_values());
  // A shared holding 0 is still written, so the lines keep their places.
  ob->set_base(7, 0);
  ob->set_label("second");
  ob->do_save(DIR "/redeclared");
  EXPECT_EQ("#/test/helpers/save/redeclared.c\nbase_count 7\nshared 0\nshared \"second\"\ntwice 1\n",
            read_file(DIR "/redeclared.o"));
  ob->set_base(0, "changed");
  ob->do_restore(DIR "/redeclared");
  EXPECT_EQ(({ 7, 0, "second" }), ob->base_values() + ({ ob->query_label() }));
}

#define HELPERS "/test/helpers/save/"

// A program inherited along several paths leaves one copy of its variable
// per path; a name held by several saved variables gets one line per copy,
// zeros included, and the n-th line goes back to the n-th copy.
void test_copies_of_one_name_come_back_in_place() {
  // ({ program, copies to set (0: set_count(42) through the object), copies
  //    after the restore, save text after the header })
  mixed *cases = ({
    ({ "diamond", 0, ({ 0, 42 }), "count 0\ncount 42\n" }),
    ({ "diamond", ({ 7, 8 }), ({ 7, 8 }), "count 7\ncount 8\n" }),
    ({ "diamond", ({ 0, 8 }), ({ 0, 8 }), "count 0\ncount 8\n" }),
    ({ "diamond", ({ 7, 0 }), ({ 7, 0 }), "count 7\ncount 0\n" }),
    ({ "diamond", ({ 0, 0 }), ({ 0, 0 }), "count 0\ncount 0\n" }),
    ({ "three_paths", ({ 1, 0, 3 }), ({ 1, 0, 3 }), "count 1\ncount 0\ncount 3\n" }),
    ({ "three_paths", ({ 0, 2, 0 }), ({ 0, 2, 0 }), "count 0\ncount 2\ncount 0\n" }),
    // Only the copy outside the nosave inherit is saved, and restored into
    // that copy; the nosave one keeps what it held (-1).
    ({ "half_nosave", ({ 5, 6 }), ({ -1, 6 }), "count 6\n" }),
    ({ "half_nosave", ({ 5, 0 }), ({ -1, 0 }), "" }),
  });
  setup();
  foreach (mixed *c in cases) {
    object ob = clone_object(HELPERS + c[0]);
    if (c[1]) ob->set_copies(c[1]);
    else ob->set_count(42);
    string text = "#/test/helpers/save/" + c[0] + ".c\n" + c[3];
    // A new save each time: a save over the last would wait for the disk.
    rm(DIR "/copies.o");
    ob->do_save(DIR "/copies");
    object fresh = clone_object(HELPERS + c[0]);
    fresh->set_copies(map(c[2], (: -1 :)));
    int done = fresh->do_restore(DIR "/copies", 0);
    EXPECT_EQ(({ c, text, 1, c[2] }), ({ c, read_file(DIR "/copies.o"), done, fresh->copies() }));
    // The string form carries the same lines, and they come back the same way.
    fresh->set_copies(map(c[2], (: -1 :)));
    fresh->do_restore_text(ob->do_save_text(), 0);
    EXPECT_EQ(({ c, text, c[2] }), ({ c, ob->do_save_text(), fresh->copies() }));
    destruct(ob);
    destruct(fresh);
  }
}

// A file with fewer lines than the name has copies (one written before
// every copy was saved, or with zeros left out): the lines go to the first
// copies in order; a surplus line goes to the last copy.
void test_old_files_for_several_copies() {
  object ob = clone_object(HELPERS "three_paths");
  // ({ file text, keep flag, copies after the restore })
  mixed *cases = ({
    ({ "count 5\n", 0, ({ 5, 0, 0 }) }),
    ({ "count 5\n", 1, ({ 5, -1, -1 }) }),
    ({ "count 5\ncount 6\n", 1, ({ 5, 6, -1 }) }),
    ({ "count 1\ncount 2\ncount 3\ncount 4\n", 0, ({ 1, 2, 4 }) }),
  });
  setup();
  foreach (mixed *c in cases) {
    write_file(DIR "/old.o", "#/test/helpers/save/three_paths.c\n" + c[0], 1);
    ob->set_copies(({ -1, -1, -1 }));
    ob->do_restore(DIR "/old", c[1]);
    EXPECT_EQ(c, ({ c[0], c[1], ob->copies() }));
  }
  destruct(ob);
}
