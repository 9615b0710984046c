// Run by tests/e2e/test_file_formats.py, which checks the files written here
// with gzip, the digest tools and openssl.  Outputs go to /out.
#include <test.h>

#define OUT "/out"
#define THING "/test/helpers/save/thing"

void test_write_outputs() {
  mkdir(OUT);
  object ob = load_object(THING);
  ob->fill();
  EXPECT_EQ(1, ob->do_save(OUT "/plain", 0));
  EXPECT_EQ(1, ob->do_save(OUT "/packed", 2));
  EXPECT_EQ(1, write_file(OUT "/text.gz", "gzip\ntext\n", 3));
  write_file(OUT "/big", sprintf("%'abc'70000s\n", ""), 1);
  EXPECT_EQ(1, compress_file(OUT "/big"));

  // One input per line; the digests in the same order.
  string *inputs = ({ "", "abc", "The quick brown fox jumps over the lazy dog", "\u00e9t\u00e9\n" });
  string *names = ({ "md5", "sha1", "sha256", "sha512", "sha3-256", "md4", "ripemd160" });
  string digests = "";
  foreach (string name in names)
    foreach (string data in inputs) {
      mixed h = catch(digests += name + " " + hash(name, data) + "\n");
      if (h) digests += name + " unavailable\n";
    }
  foreach (string data in inputs) digests += "sha1efun " + sha1(data) + "\n";
  write_file(OUT "/digests", digests, 1);
  write_file(OUT "/inputs", implode(inputs, "\x01"), 1);

  // Saves of mappings from empty to large, compared with digests of the
  // same saves as first written.
  object big = load_object("/test/helpers/save/big_map");
  foreach (int n in ({ 0, 1, 1000, 100000 })) {
    big->fill(n);
    EXPECT_EQ(1, big->do_save(OUT "/map_" + n));
  }
  destruct(big);

  string crypts = "";
  foreach (string setting in ({ "$1$saltsalt", "$5$saltsalt", "$6$saltsalt", "$5$rounds=5000$abc" }))
    crypts += setting + " " + crypt("secret word", setting) + "\n";
  write_file(OUT "/crypts", crypts, 1);
}

string *tests() { return ({ "test_write_outputs" }); }
