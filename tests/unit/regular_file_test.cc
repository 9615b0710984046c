#include "base/internal/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/socket.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/internal/leftover_sweep.h"

namespace {

// A scratch directory with a regular file of a few kilobytes, a FIFO that
// nobody opens from the other end, a directory and a bound socket.
class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/regular_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::string text(4096, 'a');
    int fd = open(path("plain").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    sock_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string name = path("sock");
    ASSERT_LT(name.size(), sizeof addr.sun_path);
    name.copy(addr.sun_path, name.size());
    ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  }
  void TearDown() override {
    close(sock_);
    for (const char *name : {"plain", "fifo", "sock", "new", "lines", "endless", "sparse"}) unlink(path(name).c_str());
    rmdir(path("dir").c_str());
    rmdir(dir_.c_str());
  }
  std::string path(const char *name) const { return dir_ + "/" + name; }

  std::string dir_;
  int sock_ = -1;
};

// Every opening mode on every kind of name returns at once: a FIFO with no
// writer (read) or no reader (write) would otherwise wait for good.
TEST_F(RegularFileTest, OnlyRegularFilesOpenAndNothingWaits) {
  struct {
    const char *name;
    int flags;
    int err;  // 0: opens
  } cases[] = {
      {"plain", O_RDONLY, 0},           {"plain", O_RDWR, 0},
      {"plain", O_WRONLY | O_APPEND, 0}, {"new", O_WRONLY | O_CREAT, 0},
      {"fifo", O_RDONLY, ENXIO},        {"fifo", O_WRONLY, ENXIO},
      {"fifo", O_RDWR, ENXIO},          {"fifo", O_WRONLY | O_CREAT | O_TRUNC, ENXIO},
      {"sock", O_RDONLY, ENXIO},        {"dir", O_RDONLY, EISDIR},
      {"missing", O_RDONLY, ENOENT},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags));
    errno = 0;
    int fd = open_regular_file(path(c.name).c_str(), c.flags, 0644);
    if (c.err == 0) {
      ASSERT_GE(fd, 0) << strerror(errno);
      int fl = fcntl(fd, F_GETFL);
      EXPECT_EQ(fl & O_NONBLOCK, 0) << "left non-blocking";
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.err) << strerror(errno);
    }
  }
  struct stat st;
  ASSERT_EQ(stat(path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "a refused name is left as it was";
}

// A file made to be hidden is refused from its making on, before its
// hiding: while one is being made, a regular file without permission bits
// counts as hidden, and only then.  Files with bits open as ever.
TEST_F(RegularFileTest, AFileBeingMadeToBeHiddenIsRefusedBeforeItIsHidden) {
  int made = open(path("new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0);
  ASSERT_GE(made, 0);
  auto opens = [&](const char *name) {
    int fd = open_regular_file(path(name).c_str(), O_RDWR, 0);
    if (fd >= 0) close(fd);
    return fd >= 0;
  };
  struct stat st;
  ASSERT_EQ(fstat(made, &st), 0);
  {
    making_hidden_file_t making;
    EXPECT_FALSE(opens("new"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(opens("plain"));
    hide_from_opens(st.st_dev, st.st_ino);
  }
  EXPECT_FALSE(opens("new")) << "hidden once made";
  show_to_opens(st.st_dev, st.st_ino);
  ASSERT_EQ(fchmod(made, 0600), 0);
  EXPECT_TRUE(opens("new")) << "shown again";
  close(made);
}

// The name a replacement gives its temporary is refused to opens and to
// the write check by name, whatever process number it carries and in every
// spelling a volume that folds names takes for it (each reaches the file):
// any case; Unicode's decomposition and full case folding, which make one
// character of several letters (the sharp s "ss", the ligatures "ff", "fi",
// "fl", "ffi", "ffl", "st") and take the Kelvin sign for 'k' and the long s
// for 's'; capitals, which take the dotless i for 'i' on a volume that
// compares those; dots and spaces after it, which some volumes drop.  It holds the
// new text just before the exchange and the old just after, and a killed
// writer's, left for a later run, holds one or the other.  Another tail is
// a name as any: one letter too many or too few once folded, a character
// that folds to a letter and a mark or to a character of no shape, bytes
// that are no UTF-8.
TEST_F(RegularFileTest, TheNamesOfExchangesAreRefusedWhateverTheirProcess) {
  const std::string pid = std::to_string(getpid());
  struct {
    std::string name;
    bool refused;
  } cases[] = {
      {"f.txt.tmp." + pid + ".AbC-_09xyzQW", true},
      {"f.txt.tmp." + std::to_string(getpid() + 1) + ".AbC-_09xyzQW", true},
      {"f.txt.tmp.99999999999999999999.AbC-_09xyzQW", true},
      {"f.txt.tmp." + pid + ".AbC-_09xyzQ", false},
      {"f.txt.tmp." + pid + ".AbC-_09xyz.W", false},
      {"f.txt.tmp.AbC-_09xyzQW", false},
      {"f.txt.TMP." + pid + ".ABC-_09XYZQW", true},
      {"f.txt.tMp." + pid + ".abc-_09xyzqw", true},
      {"f.txt.tmp." + pid + ".AbC-_09xyzQ\u212A", true},
      {"f.txt.tmp." + pid + ".\u017FbC-_09xyzQW", true},
      {"f.txt.tmp." + pid + ".A\u0131C-_09xyzQW", true},
      {"f.txt.tmp." + pid + ".A\u0131C-_09xyzQ", false},
      {"f.txt\u017Ftmp." + pid + ".AbC-_09xyzQW", false},
      {".TMP." + pid + ".AbC-_09xyzQW", false},
      {"f.txt.tmp." + pid + ".AbC-_09xyz\u00E9", false},
      {"f.txt.tmp." + pid + ".\u00DFbC-_09xyzQ", true},
      {"f.txt.tmp." + pid + ".\u1E9EbC-_09xyzQ", true},
      {"f.txt.tmp." + pid + ".\u00DFbC-_09xyzQW", false},
      {"f.txt.tmp." + pid + ".\u00DFbC-_09xyz", false},
      {"f.txt.tmp." + pid + ".Ab\uFB00-_09xyzQ", true},
      {"f.txt.tmp." + pid + ".Ab\uFB01-_09xyzQ", true},
      {"f.txt.tmp." + pid + ".Ab\uFB02-_09xyzQ", true},
      {"f.txt.tmp." + pid + ".Ab\uFB03_09xyzQ", true},
      {"f.txt.tmp." + pid + ".Ab\uFB04_09xyzQ", true},
      {"f.txt.tmp." + pid + ".Ab\uFB05-_09xyzQ", true},
      {"f.txt.tmp." + pid + ".Ab\uFB06-_09xyzQ", true},
      {"f.txt.tmp." + pid + ".\uFB03\uFB04\u00DF\uFB06\u212A\u017F", true},
      {"f.txt.tmp." + pid + ".Ab\uFB03-_09xyzQ", false},
      {"f.txt.tmp." + pid + ".Ab\u0149-_09xyzQ", false},
      {"f.txt.tmp." + pid + ".Ab\u01F0-_09xyzQW", false},
      {"f.txt.tmp." + pid + ".AbC-_09xyzQ\u1E31", false},
      {"f.txt.tmp." + pid + ".AbC-_09xyzQ\u0130", false},
      {"f.txt.tmp." + pid + ".AbC-_09xyzQW.", true},
      {"f.txt.tmp." + pid + ".AbC-_09xyzQW . .", true},
      {"f.txt.tmp." + pid + ".\u00DFbC-_09xyzQ ", true},
      {"f.txt.tmp." + pid + ".AbC-_09xyzQ.", false},
      {"f.txt.tmp." + pid + ".AbC-_09xyzQW.x", false},
      {"\u00DF.tmp." + pid + ".\u00DFbC-_09xyzQ", true},
      {"\xFF.tmp." + pid + ".\u00DFbC-_09xyzQ", true},
      {".tmp." + pid + ".\u00DFbC-_09xyzQ", false},
      {"f.txt.tmp." + pid + ".AbC-_09xyzQ\xC3", false},
      {"f.txt.tmp." + pid + ".\x9F\u00DFC-_09xyzQ", false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = path(c.name.c_str());
    int made = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(made, 0);
    close(made);
    EXPECT_EQ(names_a_temporary(name.c_str()), c.refused);
    int fd = open_regular_file(name.c_str(), O_RDONLY, 0);
    EXPECT_EQ(fd < 0, c.refused);
    if (fd >= 0) close(fd);
    struct stat st;
    EXPECT_EQ(writable_regular_file(name.c_str(), &st, false), !c.refused);
    unlink(name.c_str());
  }
}

// Every reading that a volume may give one character: folded (decomposed,
// then case folded in full), and in capitals, in full or one character for
// one.
std::vector<std::u16string> readings(UChar32 c) {
  UChar one[2];
  int32_t units = 0;
  U16_APPEND_UNSAFE(one, units, c);
  UChar out[3][48];
  int32_t n[3];
  UErrorCode err = U_ZERO_ERROR;
  UChar decomposed[16];
  int32_t d = unorm2_normalize(unorm2_getNFDInstance(&err), one, units, decomposed, 16, &err);
  n[0] = u_strFoldCase(out[0], 48, decomposed, d, U_FOLD_CASE_DEFAULT, &err);
  n[1] = u_strToUpper(out[1], 48, one, units, "", &err);
  n[2] = 0;
  U16_APPEND_UNSAFE(out[2], n[2], u_toupper(c));
  EXPECT_TRUE(U_SUCCESS(err)) << std::hex << c;
  std::vector<std::u16string> all;
  for (int i = 0; i < 3; i++) all.emplace_back(out[i], out[i] + n[i]);
  return all;
}

// A scan of every character: each that some volume reads as ASCII only
// (beyond ASCII itself) reads as letters of a temporary's name, and in such
// a name stands for them.
TEST(TemporaryNames, EveryCharacterThatReadsAsLettersIsRefusedForThem) {
  const std::string head = "f.txt.tmp." + std::to_string(getpid()) + ".";
  int found = 0;
  for (UChar32 c = 0x80; c <= 0x10FFFF; c++) {
    // (A character not yet assigned reads as itself everywhere.)
    if (U_IS_SURROGATE(c) || u_charType(c) == U_UNASSIGNED) continue;
    for (const std::u16string &reading : readings(c)) {
      if (reading.empty() || !std::all_of(reading.begin(), reading.end(), [](char16_t u) { return u < 0x80; }))
        continue;
      std::string ascii(reading.begin(), reading.end());
      // A mark of no shape ('\u037E' reads as ';') spells no temporary.
      if (ascii.find_first_of(". ") == std::string::npos &&
          ascii.find_first_not_of(TEMPORARY_LETTERS) != std::string::npos)
        continue;
      SCOPED_TRACE(testing::Message() << "U+" << std::hex << c << " read as \"" << ascii << '"');
      ASSERT_EQ(ascii.find_first_of(". "), std::string::npos) << "a dot or space in another spelling";
      ASSERT_LE(ascii.size(), 12u);
      found++;
      char utf8[4];
      int32_t len = 0;
      U8_APPEND_UNSAFE(utf8, len, c);
      const std::string name = head + std::string(utf8, static_cast<size_t>(len)) + std::string(12 - ascii.size(), 'a');
      EXPECT_TRUE(names_a_temporary(name.c_str()));
    }
  }
  EXPECT_GT(found, 0);
}

// The stdio form keeps fopen's meaning of each mode.
TEST_F(RegularFileTest, StreamModesKeepTheirMeaning) {
  FILE *f = fopen_regular_file(path("plain").c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseek(f, 0, SEEK_END), 0);
  EXPECT_EQ(ftell(f), 4096) << "r+ keeps the contents";
  fputs("b", f);
  fclose(f);

  f = fopen_regular_file(path("plain").c_str(), "ae");
  ASSERT_NE(f, nullptr);
  fputs("c", f);
  fclose(f);
  f = fopen_regular_file(path("plain").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char tail[3] = {};
  fseek(f, -2, SEEK_END);
  EXPECT_EQ(fread(tail, 1, 2, f), 2u);
  EXPECT_STREQ(tail, "bc");
  fclose(f);

  f = fopen_regular_file(path("plain").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  struct stat st;
  ASSERT_EQ(stat(path("plain").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0) << "w truncates";

  errno = 0;
  EXPECT_EQ(fopen_regular_file(path("fifo").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(fopen_regular_file(path("plain").c_str(), "x"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace

namespace {

int checks = 0;
void count_check() { checks++; }
[[noreturn]] void stop_check() { throw std::runtime_error("stopped"); }

}  // namespace

// A line of a source file, read no further than the file's size at opening:
// a name linked to a /proc file that reads on for ever answers nothing, and
// a sparse file of a terabyte is stopped by the check between blocks.
TEST_F(RegularFileTest, ALineIsReadNoFurtherThanTheFileAndItsCheck) {
  std::string text = "first\r\n\nthird line\nlast without newline";
  int fd = open(path("lines").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  struct {
    int line;
    size_t max;
    std::optional<std::string> want;
  } rows[] = {
      {1, 100, "first\r"}, {2, 100, ""}, {3, 5, "third"}, {4, 100, "last without newline"},
      {5, 100, std::nullopt}, {0, 100, std::nullopt},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(read_file_line(path("lines").c_str(), row.line, row.max), row.want) << row.line;
  }
  EXPECT_EQ(read_file_line(path("fifo").c_str(), 1, 100), std::nullopt);
  EXPECT_EQ(read_file_line(path("missing").c_str(), 1, 100), std::nullopt);

  ASSERT_EQ(symlink("/proc/self/pagemap", path("endless").c_str()), 0);
  EXPECT_EQ(read_file_line(path("endless").c_str(), 1, 100), std::nullopt);

  fd = open(path("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{1} << 40), 0);
  close(fd);
  checks = 0;
  EXPECT_THROW(read_file_line(path("sparse").c_str(), 2, 100, stop_check), std::runtime_error);
  EXPECT_EQ(read_file_line(path("plain").c_str(), 1, 10, count_check), std::string(10, 'a'));
  EXPECT_EQ(checks, 1);
}
