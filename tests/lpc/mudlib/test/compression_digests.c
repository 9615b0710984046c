// compress/uncompress, compress_file/uncompress_file, hash, sha1, crypt and
// oldcrypt.  Digests and crypt texts are also checked against the system's
// tools by tests/e2e/test_file_formats.py.
#include <test.h>

#define DIR "/scratch_zip"
#define REFUSER "/test/helpers/files/refuser"

void test_compress_in_memory() {
  foreach (string s in ({ "hello hello hello hello", "", sprintf("%'xy'20000s", "") })) {
    buffer packed = compress(s);
    EXPECT(sizeof(packed) > 0);
    buffer back = uncompress(packed);
    EXPECT_EQ(({ strlen(s), s }), ({ sizeof(back), sizeof(back) ? read_buffer(back) : "" }));
  }
  EXPECT_ERROR("inflate: no ZSTREAM_END", uncompress(allocate_buffer(5)));
  buffer packed = compress(sprintf("%'q'1000s", ""));
  buffer half = allocate_buffer(sizeof(packed) / 2);
  for (int k = 0; k < sizeof(half); k++) half[k] = packed[k];
  EXPECT_ERROR("inflate: no ZSTREAM_END", uncompress(half));
  EXPECT_EQ(0, uncompress("not a buffer"));
}

// Each file made here waits for the whole volume (see MOST_WAITS in
// disk_waits.c): the default names and the named outputs are two tests.
void test_compress_files() {
  if (file_size(DIR) != -2) mkdir(DIR);
  write_file(DIR "/f", "some text\n", 1);
  EXPECT_EQ(1, compress_file(DIR "/f"));
  EXPECT_EQ(({ "f.gz" }), get_dir(DIR "/"));
  EXPECT_EQ("some text\n", read_file(DIR "/f.gz"));
  EXPECT_EQ(0, compress_file(DIR "/f.gz"));
  EXPECT_EQ(1, uncompress_file(DIR "/f.gz"));
  EXPECT_EQ(({ "f" }), get_dir(DIR "/"));
  EXPECT_EQ("some text\n", read_file(DIR "/f"));
  EXPECT_EQ(0, uncompress_file(DIR "/f"));
}

void test_compress_files_to_named_outputs() {
  if (file_size(DIR) != -2) mkdir(DIR);
  write_file(DIR "/f", "some text\n", 1);
  EXPECT_EQ(1, compress_file(DIR "/f", DIR "/named"));
  EXPECT_EQ(({ "named" }), get_dir(DIR "/"));
  EXPECT_EQ(1, uncompress_file(DIR "/named", DIR "/f"));
  EXPECT_EQ(({ "f" }), get_dir(DIR "/"));
  EXPECT_EQ("some text\n", read_file(DIR "/f"));
}

// Failures keep the input and leave no output.
void test_compress_file_failures() {
  if (file_size(DIR) != -2) mkdir(DIR);
  foreach (string f in get_dir(DIR "/")) rm(DIR "/" + f);
  write_file(DIR "/f", "some text\n", 1);
  EXPECT_EQ(0, compress_file(DIR "/missing"));
  EXPECT_EQ(0, compress_file(DIR "/f", DIR "/nodir/out.gz"));
  EXPECT_EQ(0, uncompress_file(DIR "/f", DIR "/f"));
  EXPECT_EQ(0, load_object(REFUSER)->do_compress_file(DIR "/f"));
  // A copy that cannot start leaves a file at the output's name alone.
  write_file(DIR "/kept", "precious\n", 1);
  EXPECT_EQ(0, compress_file(DIR "/missing", DIR "/kept"));
  EXPECT_EQ(0, uncompress_file(DIR "/missing.gz", DIR "/kept"));
  EXPECT_EQ("precious\n", read_file(DIR "/kept"));
  rm(DIR "/kept");
  EXPECT_EQ(({ "f" }), get_dir(DIR "/"));
  EXPECT_EQ("some text\n", read_file(DIR "/f"));
  // The input is removed, so it must be writable, not only readable.
  find_object("/master")->start_path_log();
  compress_file(DIR "/f");
  EXPECT_EQ(({ ({ DIR "/f.gz", "compress_file", "write" }), ({ DIR "/f", "compress_file", "read" }),
               ({ DIR "/f", "compress_file", "write" }) }),
            find_object("/master")->stop_path_log());
}

void test_digests() {
  EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", sha1(""));
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", sha1("abc"));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hash("md5", "abc"));
  string long = sprintf("%'0123456789'1000s", "");
  EXPECT_EQ(hash("sha1", long), sha1(long));
  EXPECT_EQ(sha1(long), sha1(read_buffer(uncompress(compress(long)))));
  // ({ name, hex digits })
  mixed *sizes = ({ ({ "sha1", 40 }), ({ "MD5", 32 }), ({ "sha256", 64 }), ({ "SHA224", 56 }),
                    ({ "sha512", 128 }), ({ "sha384", 96 }), ({ "sha3-224", 56 }), ({ "sha3-512", 128 }),
                    ({ "blake2b512", 128 }), ({ "blake2s256", 64 }), ({ "sm3", 64 }) });
  foreach (mixed *c in sizes) {
    string h = hash(c[0], "abc");
    EXPECT_EQ(c, ({ c[0], sizeof(h) }));
    EXPECT_EQ(h, hash(lower_case(c[0]), "abc"));
  }
  // The legacy digests either work or give the unknown-type error.
  foreach (string name in ({ "md4", "mdc2", "ripemd160" })) {
    mixed err = catch(hash(name, "abc"));
    EXPECT(!err || err == "*hash() unknown hash type: " + name + "\n");
  }
  EXPECT_ERROR("hash() unknown hash type: whirl", hash("whirl", "abc"));
}

void test_crypt() {
  string fresh = crypt("pw", 0);
  EXPECT_EQ("$6$", fresh[0..2]);
  EXPECT_EQ("$", fresh[19..19]);
  EXPECT_EQ(fresh, crypt("pw", fresh));
  EXPECT(crypt("pw2", fresh) != fresh);
  EXPECT(crypt("pw", 0) != fresh);
  string des = crypt("password", "ab");
  EXPECT_EQ(({ 13, "ab" }), ({ sizeof(des), des[0..1] }));
  EXPECT_EQ(des, crypt("password", des));
  EXPECT_EQ("$6$", crypt("pw", "$7$abc")[0..2]);
  EXPECT_EQ("$1$ab$", crypt("pw", "$1$ab$")[0..5]);
  EXPECT_ERROR("Error in crypt(), check your salt", crypt("pw", "$2a$xx"));
}

void test_oldcrypt() {
  string h = oldcrypt("secret", 0);
  EXPECT_EQ(({ 41, "!" }), ({ sizeof(h), h[8..8] }));
  int odd;
  for (int k = 0; k < 41; k++)
    if (k != 8 && (h[k] < '`' || h[k] > 'o')) odd++;
  EXPECT_EQ(0, odd);
  EXPECT_EQ(h, oldcrypt("secret", h));
  EXPECT(oldcrypt("secreT", h) != h);
  // A plain salt is hashed into salt bytes the same way each time.
  EXPECT_EQ(oldcrypt("pw", "plainsalt"), oldcrypt("pw", "plainsalt"));
  EXPECT(oldcrypt("pw", "plainsalt") != oldcrypt("pw", "otherSalt"));
  // Keys longer than the work area fold into it.
  string long = sprintf("%'k'80s", "");
  string lh = oldcrypt(long, "ab");
  EXPECT_EQ(lh, oldcrypt(long, lh));
  EXPECT(lh != oldcrypt(long + "x", lh));
}

// Known answers computed from the legacy algorithm independently of this
// implementation: a byte-order slip in the digest would pass the
// self-agreement checks above while every stored legacy hash stopped
// verifying.
void test_oldcrypt_known_answers() {
  mixed *cases = ({
    ({ "pw", "abcdefgh!", "abcdefgh!ddjbeoaamjm`hlmigbielmkinkl`ncih" }),
    ({ "secret", "ofbhkdmn!xxxx", "ofbhkdmn!ijijeic`bldclleoidge`eiekkjjmohl" }),
  });
  foreach (mixed *c in cases) {
    EXPECT_EQ(c[2], oldcrypt(c[0], c[1]));
    EXPECT_EQ(c[2], oldcrypt(c[0], c[2]));
  }
}

string *tests() {
  return ({ "test_compress_in_memory", "test_compress_files", "test_compress_files_to_named_outputs",
            "test_compress_file_failures", "test_digests", "test_crypt", "test_oldcrypt",
            "test_oldcrypt_known_answers" });
}
