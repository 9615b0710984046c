#include "base/internal/gzip_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class GzipFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gzip_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const std::string &name : names()) unlink(path(name).c_str());
    rmdir(dir_.c_str());
  }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  void put(const std::string &name, const std::string &data) const {
    std::ofstream(path(name), std::ios::binary) << data;
  }
  std::string get(const std::string &name) const { return slurp(path(name)); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir_.c_str())) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') out.emplace_back(e->d_name);
      closedir(d);
    }
    return out;
  }

  std::string dir_;
};

// The text as zlib's own gzip writer writes it.
std::string packed(const std::string &text) {
  char name[] = "/tmp/gzip_file_test_packed.XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  gzFile gz = gzdopen(fd, "wb");
  EXPECT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  gzclose(gz);
  std::string bytes = slurp(name);
  unlink(name);
  return bytes;
}

// Some hundreds of kilobytes of lines that differ, so that the copies cross
// many read and inflate blocks.
std::string long_text(int lines = 12000) {
  std::string text;
  for (int i = 0; i < lines; i++) text += "line " + std::to_string(i * 7919 % 100003) + " of the long text\n";
  return text;
}

// Expanding, by a copy or a whole-file read, reads the file as the gzip
// reader does: plain files pass as they are, members follow one another,
// what follows the last member is ignored, and a member cut short or
// damaged fails (a copy with the old output kept).
TEST_F(GzipFileTest, UncompressReadsAsTheGzipReaderDoes) {
  const std::string text = long_text(), a = packed("first\n"), b = packed("second\n");
  std::string damaged = a;
  damaged[damaged.size() - 8] ^= 0x55;  // the check sum
  struct {
    const char *what;
    std::string input;
    bool ok;
    std::string output;  // or the error text
  } cases[] = {
      {"long member", packed(text), true, text},
      {"plain text", text, true, text},
      {"empty file", "", true, ""},
      {"one byte", "\x1f", true, "\x1f"},
      {"two members", a + b, true, "first\nsecond\n"},
      {"data after a member", a + "not gzip data", true, "first\n"},
      {"one byte after a member", a + "\x1f", true, "first\n"},
      {"member cut short", packed(text).substr(0, 5000), false, "unexpected end of file"},
      {"damaged member", damaged, false, "incorrect data check"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    put("in.gz", c.input);
    put("out", "the old text\n");
    std::string error;
    EXPECT_EQ(gz_copy_file(path("in.gz").c_str(), path("out").c_str(), false, &error), c.ok);
    if (c.ok) {
      EXPECT_TRUE(get("out") == c.output) << get("out").size() << " bytes";
      EXPECT_EQ(error, "");
    } else {
      EXPECT_TRUE(get("out") == "the old text\n") << get("out").size() << " bytes";
      EXPECT_EQ(error, c.output);
    }
    EXPECT_EQ(names().size(), 2u) << "a temporary file left behind";
    gz_read_t read = gz_read_file(path("in.gz").c_str(), size_t{1} << 30);
    if (c.ok) {
      EXPECT_TRUE(read.status == gz_read_status::OK && !read.stream_cut && read.data == c.output);
    } else {
      EXPECT_TRUE(read.status == gz_read_status::READ_ERROR || read.stream_cut);
      EXPECT_EQ(read.error, c.output);
    }
  }
}

// A compressed file cut at any length short of its whole (in the header,
// the compressed data, or the check sum and length that end it) reads as a
// stream cut short, with the text before the cut: never as the whole text.
// zlib's own reader takes a member that stops where a block of its output
// ends for a whole one.  Under two bytes the file is plain, as for the copy.
TEST_F(GzipFileTest, ReadTellsAStreamCutAtAnyLength) {
  const std::string text = long_text(3000), whole = packed(text);
  ASSERT_GT(text.size(), 65536u);  // more than one block of the reader
  put("cut.gz", whole);
  gz_read_t r = gz_read_file(path("cut.gz").c_str(), text.size() + 1);
  EXPECT_TRUE(r.status == gz_read_status::OK && !r.stream_cut && r.compressed && r.data == text);
  std::vector<size_t> wrong;  // lengths not read as cut
  for (size_t k = whole.size() - 1; k >= 2; k--) {
    ASSERT_EQ(truncate(path("cut.gz").c_str(), static_cast<off_t>(k)), 0);
    r = gz_read_file(path("cut.gz").c_str(), text.size() + 1);
    if (r.status != gz_read_status::OK || !r.stream_cut || !r.compressed || r.error != "unexpected end of file" ||
        text.compare(0, r.data.size(), r.data) != 0)
      wrong.push_back(k);
  }
  EXPECT_EQ(wrong, std::vector<size_t>{});
  for (size_t k : {1, 0}) {
    ASSERT_EQ(truncate(path("cut.gz").c_str(), static_cast<off_t>(k)), 0);
    r = gz_read_file(path("cut.gz").c_str(), text.size() + 1);
    EXPECT_TRUE(r.status == gz_read_status::OK && !r.stream_cut && !r.compressed && r.data == whole.substr(0, k))
        << k;
  }
}

// Compressed output is what the gzip reader expands back, whether the
// output is new or replaces an old text.
TEST_F(GzipFileTest, CompressedCopiesReadBackWhole) {
  const std::string text = long_text();
  put("in", text);
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "over an old file" : "new file");
    if (exists) put("out.gz", "old");
    std::string error;
    ASSERT_TRUE(gz_copy_file(path("in").c_str(), path("out.gz").c_str(), true, &error)) << error;
    gz_read_t back = gz_read_file(path("out.gz").c_str(), text.size() + 1);
    EXPECT_EQ(back.status, gz_read_status::OK);
    EXPECT_TRUE(back.data == text) << back.data.size() << " bytes";
    EXPECT_EQ(names().size(), 2u);
    unlink(path("out.gz").c_str());
  }
}

}  // namespace
