// Texts cut at "maximum string length" keep the whole characters that fit:
// a file's text, a directory's names, a position of call_stack(4), the
// program names of inherit_list() and the value text of sprintf("%O").  A
// cut inside a character would leave a string that strlen refuses ("Invalid
// UTF8 string!") or that the text's repair ends in a U+FFFD the file does
// not hold.
#include <test.h>

#define DIR "/scratch_bound"
// The schema position of the maximum string length: 256 + its slot.
#define MAX_STRING 270
// 0xE9 alone is no UTF-8: the repair makes it U+FFFD, three bytes.
#define REPLACED "\ufffd"

private void setup() {
  if (file_size(DIR) != -2) mkdir(DIR);
  foreach (string f in get_dir(DIR "/")) rm(DIR "/" + f);
}

private string run_of(string s, int n) {
  string out = "";
  while (n-- > 0) out += s;
  return out;
}

// ({ bound, what f gives at that bound, or the error it raised, and the
// strlen of a string result, or the error that raised }); the bound is put
// back before any check.
private mixed *at_bound(int bound, function f) {
  int was = get_config(MAX_STRING);
  mixed got, size = -1;
  set_config(MAX_STRING, bound);
  mixed err = catch(got = evaluate(f));
  set_config(MAX_STRING, was);
  if (err) return ({ bound, err });
  if (stringp(got)) size = catch(size = strlen(got)) || size;
  return ({ bound, got, size });
}

void test_read_file_keeps_whole_characters() {
  setup();
  write_file(DIR "/split", run_of("a", 39) + "\u00e9zz", 1);
  buffer latin = allocate_buffer(40);
  for (int i = 0; i < 40; i++) latin[i] = 0xe9;
  write_buffer(DIR "/latin", 0, latin);
  // Sequences cut short (F0 9F 98 and E2 82 of a character, then "z") and a
  // whole four-byte character, around a bound of 20 (the names are short
  // enough to pass it).
  mapping raw = ([
    "c4": ({ 17, ({ 0xf0, 0x9f, 0x98 }) }),
    "c3": ({ 17, ({ 0xe2, 0x82 }) }),
    "c4x": ({ 18, ({ 0xf0, 0x9f, 0x98 }) }),
    "w4": ({ 18, ({ 0xf0, 0x9f, 0x98, 0x80 }) }),
  ]);
  foreach (string f, mixed *r in raw)
    write_buffer(DIR "/" + f, 0, to_buffer(run_of("a", r[0])) + to_buffer(r[1]) + to_buffer("z"));
  write_buffer(DIR "/ff", 0, to_buffer(({ 0xff })) + to_buffer(run_of("a", 19)));
  // ({ file, bound, text read })
  mixed *cases = ({
    // The bound falls inside the "é": the 39 a's, not a U+FFFD in its place.
    ({ "split", 40, run_of("a", 39) }),
    ({ "split", 41, run_of("a", 39) + "\u00e9" }),
    // Each invalid byte becomes three: the repaired text is cut again.
    ({ "latin", 40, run_of(REPLACED, 13) }),
    ({ "latin", 120, run_of(REPLACED, 40) }),
    // A sequence cut short before the bound is repaired first: its U+FFFD
    // ends the text where it fits, and is left out where it does not.
    ({ "c4", 20, run_of("a", 17) + REPLACED }),
    ({ "c3", 20, run_of("a", 17) + REPLACED }),
    ({ "c4", 22, run_of("a", 17) + REPLACED + "z" }),
    ({ "c4x", 20, run_of("a", 18) }),
    // A whole character across the bound is left out, not replaced.
    ({ "w4", 20, run_of("a", 18) }),
    ({ "w4", 22, run_of("a", 18) + "\U0001f600" }),
    ({ "ff", 20, REPLACED + run_of("a", 17) }),
  });
  foreach (mixed *c in cases) {
    string file = DIR "/" + c[0];
    EXPECT_EQ(({ c[0], c[1], c[2], strlen(c[2]) }), ({ c[0] }) + at_bound(c[1], (: read_file($(file)) :)));
    EXPECT_EQ(({ c[0], c[1], c[2], strlen(c[2]) }), ({ c[0] }) + at_bound(c[1], (: read_bytes($(file)) :)));
    EXPECT_EQ(({ c[0], c[1], c[2], strlen(c[2]) }),
              ({ c[0] }) + at_bound(c[1], (: read_buffer(read_buffer($(file))) :)));
  }
}

void test_get_dir_names_keep_whole_characters() {
  setup();
  string name = run_of("a", 39) + "\u00e9z";
  write_file(DIR "/" + name, "x", 1);
  // Cut, the name is marked: its first 38 bytes may be another file's name.
  string want = run_of("a", 38) + "#x";
  EXPECT_EQ(({ 40, ({ want }), -1 }), at_bound(40, (: get_dir(DIR "/") :)));
  mixed *got = at_bound(40, (: get_dir(DIR "/", -1) :));
  EXPECT_EQ(({ 40, want }), ({ got[0], got[1][0][0] }));
  // A name that is no UTF-8 is repaired before the cut (each invalid byte
  // takes three), and the cut falls in the repair, before the mark that
  // keeps the name from reaching a file.
  rm(DIR "/" + name);
  write_file(DIR "/latin", "x", 1);
  buffer raw = to_buffer("scratch_bound/") + to_buffer(({ 0xe9 })) + to_buffer(run_of("a", 39));
  EXPECT_EQ(0, "/test/helpers/ffi/raw_bytes"->rename_bytes(to_buffer("scratch_bound/latin"), raw));
  want = REPLACED + run_of("a", 33) + "#xE9";
  EXPECT_EQ(({ 40, ({ want }), -1 }), at_bound(40, (: get_dir(DIR "/") :)));
  EXPECT_EQ(0, "/test/helpers/ffi/raw_bytes"->rename_bytes(raw, to_buffer("scratch_bound/latin")));
}

// A program whose name passes the bound inside its "é".
#define NAMED DIR "/caller_\u00e9"

void test_program_names_and_positions_keep_whole_characters() {
  setup();
  write_file(NAMED ".c", "mixed *positions() {\n  return call_stack(4);\n}\n", 1);
  write_file(DIR "/child.c", "inherit \"" NAMED "\";\n", 1);
  object ob = load_object(DIR "/child");
  // "/scratch_bound/caller_" is 22 bytes; the "é" takes the 23rd and 24th.
  mixed *got = at_bound(23, (: $(ob)->positions() :));
  EXPECT_EQ(({ 23, "/scratch_bound/caller_" }), ({ got[0], got[1][0] }));
  EXPECT_EQ(({ 23, ({ "/scratch_bound/caller_" }), -1 }), at_bound(23, (: inherit_list($(ob)) :)));
  EXPECT_EQ(({ 24, ({ NAMED }), -1 }), at_bound(24, (: inherit_list($(ob)) :)));
  destruct(ob);
  destruct(find_object(NAMED));
}

void test_value_text_keeps_whole_characters() {
  string s = run_of("a", 18) + "\u00e9";
  // "%O" quotes the text: 22 bytes, the bound of 20 inside the "é".
  EXPECT_EQ(({ 20, "\"" + run_of("a", 18), 19 }), at_bound(20, (: sprintf("%O", $(s)) :)));
  EXPECT_EQ(({ 22, "\"" + s + "\"", 21 }), at_bound(22, (: sprintf("%O", $(s)) :)));
}

string *tests() {
  return ({ "test_read_file_keeps_whole_characters", "test_get_dir_names_keep_whole_characters",
            "test_program_names_and_positions_keep_whole_characters",
            "test_value_text_keeps_whole_characters" });
}
