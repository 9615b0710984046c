// Reading and writing file contents: read_file, write_file, read_bytes,
// write_bytes, read_buffer and write_buffer against the scratch mudlib.
#include <test.h>

#define DIR "/scratch_io"

void setup() {
  if (file_size(DIR) != -2) mkdir(DIR);
}

void test_read_file_ranges() {
  setup();
  write_file(DIR "/three", "a\nb\nc\n", 1);
  write_file(DIR "/open", "a\nb", 1);
  // ({ file, start, lines, expected })
  mixed *cases = ({
    ({ "three", 0, 0, "a\nb\nc\n" }),
    ({ "three", 1, 0, "a\nb\nc\n" }),
    ({ "three", 2, 0, "b\nc\n" }),
    ({ "three", 2, 1, "b\n" }),
    ({ "three", 1, 2, "a\nb\n" }),
    ({ "three", 3, 5, "c\n" }),
    ({ "three", 4, 0, 0 }),
    ({ "three", -1, 0, "c\n" }),
    ({ "three", -2, 1, "b\n" }),
    ({ "three", -9, 0, "a\nb\nc\n" }),
    ({ "three", 1, -1, 0 }),
    ({ "open", -1, 0, "b" }),
    ({ "open", 3, 0, 0 }),
    ({ "open", 2, 0, "b" }),
  });
  foreach (mixed *c in cases)
    EXPECT_EQ(({ c[0], c[1], c[2], c[3] }), ({ c[0], c[1], c[2], read_file(DIR "/" + c[0], c[1], c[2]) }));
}

// Long files are read from a line index; it must agree with a plain scan,
// follow changes to the file, and still see NULs and compressed files.
void test_read_file_long_ranges() {
  setup();
  string *lines = allocate(3000);
  for (int i = 0; i < 3000; i++) lines[i] = "line " + (i + 1) + "\n";
  string all = implode(lines, "");
  write_file(DIR "/long", all, 1);
  write_file(DIR "/long.gz", all, 3);
  foreach (string f in ({ "/long", "/long.gz" })) {
    // ({ start, lines, expected })
    mixed *cases = ({
      ({ 1024, 2, "line 1024\nline 1025\n" }), ({ 1025, 1, "line 1025\n" }), ({ 2049, 1, "line 2049\n" }),
      ({ 2999, 0, "line 2999\nline 3000\n" }), ({ 3000, 5, "line 3000\n" }), ({ 3001, 1, 0 }),
      ({ 5000, 1, 0 }), ({ 2, 1, "line 2\n" }),
    });
    foreach (mixed *c in cases) EXPECT_EQ(({ f, c[0], c[2] }), ({ f, c[0], read_file(DIR + f, c[0], c[1]) }));
  }
  write_file(DIR "/long", "tail\n");
  EXPECT_EQ("tail\n", read_file(DIR "/long", 3001, 1));
  write_buffer(DIR "/long", 2, allocate_buffer(1));
  EXPECT_EQ(0, read_file(DIR "/long", 2048, 1));
  EXPECT_EQ("li", read_file(DIR "/long", 1, 1));
}

void test_read_file_special_contents() {
  setup();
  write_file(DIR "/empty", "", 1);
  EXPECT_EQ("", read_file(DIR "/empty"));
  EXPECT_EQ(0, read_file(DIR "/missing"));
  EXPECT_EQ(0, read_file(DIR));
  // Carriage returns: only CR LF pairs become LF.
  write_bytes(DIR "/crlf", 0, "a\r\nb\r");
  EXPECT_EQ("a\nb\r", read_file(DIR "/crlf"));
  // A NUL ends the text, and a start line cannot be looked for past it.
  buffer n = allocate_buffer(6);
  n[0] = 'a';
  n[2] = 'b';
  n[3] = '\n';
  n[4] = 'c';
  n[5] = '\n';
  write_buffer(DIR "/nul", 0, n);
  EXPECT_EQ(0, read_file(DIR "/nul", 2));
  EXPECT_EQ("a", read_file(DIR "/nul", 1));
  // Invalid UTF-8 is replaced, not passed on.
  buffer b = allocate_buffer(3);
  b[0] = 'x';
  b[1] = 0xff;
  b[2] = 'y';
  write_buffer(DIR "/latin", 0, b);
  EXPECT_EQ("x\ufffdy", read_file(DIR "/latin"));
  EXPECT_EQ("x\ufffdy", read_bytes(DIR "/latin"));
}

void test_write_file_modes() {
  setup();
  EXPECT_EQ(1, write_file(DIR "/w", "one\n", 1));
  EXPECT_EQ(1, write_file(DIR "/w", "two\n"));
  EXPECT_EQ("one\ntwo\n", read_file(DIR "/w"));
  EXPECT_EQ(1, write_file(DIR "/w", "new\n", 1));
  EXPECT_EQ("new\n", read_file(DIR "/w"));
  // Compressed: the stored bytes are a gzip stream, read back as text.
  EXPECT_EQ(1, write_file(DIR "/w.gz", "zipped\n", 3));
  EXPECT_EQ(1, write_file(DIR "/w.gz", "more\n", 2));
  EXPECT_EQ("zipped\nmore\n", read_file(DIR "/w.gz"));
  buffer raw = read_buffer(DIR "/w.gz");
  EXPECT_EQ(({ 0x1f, 0x8b }), ({ raw[0], raw[1] }));
  EXPECT_ERROR("Wrong permissions for opening file /scratch_io/nodir/x for append.\n\"No such file or directory\"",
               write_file(DIR "/nodir/x", "x"));
}

void test_bytes_and_buffers() {
  setup();
  write_file(DIR "/b", "hello", 1);
  EXPECT_EQ("ell", read_bytes(DIR "/b", 1, 3));
  EXPECT_EQ("lo", read_bytes(DIR "/b", -2, 0));
  EXPECT_EQ(0, read_bytes(DIR "/b", 5, 1));
  EXPECT_EQ(0, read_bytes(DIR "/b", 0, -1));
  EXPECT_EQ(0, read_bytes(DIR "/missing"));
  // At the size appends, one beyond refuses.
  EXPECT_EQ(1, write_bytes(DIR "/b", 5, "!"));
  EXPECT_EQ(0, write_bytes(DIR "/b", 7, "?"));
  EXPECT_EQ(1, write_bytes(DIR "/b", -6, "J"));
  EXPECT_EQ("Jello!", read_file(DIR "/b"));
  EXPECT_EQ(1, write_bytes(DIR "/b", 0, 0x41424344));
  EXPECT_EQ("ABCDo!", read_file(DIR "/b"));
  EXPECT_ERROR("Bad Argument 3 to write_bytes()", write_bytes(DIR "/b", 0, 0));
  // Transfers above "maximum byte transfer".
  string big = sprintf("%300000s", "");
  EXPECT_EQ(0, write_bytes(DIR "/big", 0, big));
  write_file(DIR "/big", big, 1);
  EXPECT_ERROR("Transfer exceeded maximum allowed number of bytes.", read_bytes(DIR "/big"));
  EXPECT_EQ(10, sizeof(read_bytes(DIR "/big", 0, 10)));

  buffer file_bytes = read_buffer(DIR "/b", 1, 2);
  EXPECT(bufferp(file_bytes));
  EXPECT_EQ(({ 2, 'B', 'C' }), ({ sizeof(file_bytes), file_bytes[0], file_bytes[1] }));
  buffer b = allocate_buffer(4);
  EXPECT_EQ("", read_buffer(b));
  EXPECT_EQ(0, read_buffer(allocate_buffer(0)));
  EXPECT_EQ(0, write_buffer(b, 1, 0x01020304));
  EXPECT_EQ(({ 0, 0, 0, 0 }), ({ b[0], b[1], b[2], b[3] }));
  EXPECT_EQ(1, write_buffer(b, 0, "hi"));
  EXPECT_EQ(1, write_buffer(b, -1, "!"));
  EXPECT_EQ("hi", read_buffer(b));
  EXPECT_EQ("i", read_buffer(b, 1, 1));
  EXPECT_EQ(0, read_buffer(b, 4));
  EXPECT_EQ(0, write_buffer(b, 3, "ab"));
  // Bytes that are no UTF-8, and a range that begins inside a character,
  // come as U+FFFD.
  buffer odd = to_buffer(({ 0x61, 0xff, 0x62 })) + to_buffer("\u00e9");
  EXPECT_EQ(({ "a\ufffdb\u00e9", "\ufffd" }), ({ read_buffer(odd), read_buffer(odd, 4) }));
  EXPECT_EQ(strlen("a\ufffdb\u00e9"), strlen(read_buffer(odd)));
}

// Starts and lengths at the ends of the int range: each check holds without
// an overflow that would wrap it round and let a copy run outside the data.
void test_positions_at_the_ends_of_the_int_range() {
  setup();
  int max = 9223372036854775807, min = -max - 1;
  write_file(DIR "/edge", "abcd\nefgh\n", 1);
  buffer b = allocate_buffer(4);
  // ({ result, expected })
  mixed *cases = ({
    ({ write_buffer(b, max, "ab"), 0 }),
    ({ write_buffer(b, max - 1, 0x01020304), 0 }),
    ({ write_buffer(b, min, "ab"), 0 }),
    ({ read_buffer(b, max, max), 0 }),
    ({ read_buffer(b, min, 1), 0 }),
    ({ read_bytes(DIR "/edge", max, 2), 0 }),
    ({ read_bytes(DIR "/edge", min, 2), 0 }),
    ({ write_bytes(DIR "/edge", max, "x"), 0 }),
    ({ write_bytes(DIR "/edge", min, "x"), 0 }),
    ({ read_file(DIR "/edge", max, max), 0 }),
    ({ read_file(DIR "/edge", 2, max), "efgh\n" }),
    ({ read_file(DIR "/edge", min, 1), "abcd\n" }),
  });
  foreach (mixed *c in cases) EXPECT_EQ(c[1], c[0]);
  EXPECT_EQ(({ 0, 0, 0, 0 }), ({ b[0], b[1], b[2], b[3] }));
  EXPECT_EQ("abcd\nefgh\n", read_file(DIR "/edge"));
}

// A name of the shape a replacement's temporary takes is refused to every
// read, whatever the file holds: an empty one as well as one with text (an
// empty file reads as "" only once its name has passed).  file_size, which
// reads no text, shows that each file is there.
void test_a_temporarys_name_is_refused_to_every_read() {
  string dir = "/test/helpers/temporaries/";
  // ({ name, size })
  mixed *cases = ({
    ({ "empty.tmp.4242.abcdefghijkl", 0 }),
    ({ "EMPTY.TMP.4242.ABCDEFGHIJKL", 0 }),
    ({ "text.tmp.4242.abcdefghijkl", 9 }),
  });
  foreach (mixed *c in cases) {
    string file = dir + c[0];
    EXPECT_EQ(({ c[0], c[1], 0, 0, 0, 0, 0 }),
              ({ c[0], file_size(file), read_file(file), read_file(file, 2, 1), read_bytes(file),
                 read_buffer(file), file_length(file) >= 0 }));
  }
  EXPECT_EQ("", read_file("/test/helpers/files/empty.txt"));
  EXPECT_EQ("", read_file("/test/helpers/files/empty.txt", 3, 1));
}

string *tests() {
  return ({ "test_read_file_ranges", "test_read_file_long_ranges", "test_read_file_special_contents",
            "test_write_file_modes", "test_bytes_and_buffers",
            "test_positions_at_the_ends_of_the_int_range",
            "test_a_temporarys_name_is_refused_to_every_read" });
}
