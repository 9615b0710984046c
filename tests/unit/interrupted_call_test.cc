// Reads and writes of files on a volume that fails every call with EINTR
// (a FUSE daemon can): each loop of calls tries again a few times, then
// fails as on a read or write error, instead of holding the server for good.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "base/internal/regular_file.h"
#include "efun_test_support.h"

namespace {

// While set, every read and write of a regular file is interrupted, counted;
// from the 10,000th it fails instead, so that a loop that retries for ever
// shows in the count and not as a hang.
bool interrupting;
size_t interrupted;

bool interrupt(int fd) {
  struct stat st;
  if (!interrupting || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  errno = ++interrupted < 10000 ? EINTR : EIO;
  return true;
}

// The next definition of name: the sanitizer's or the C library's.
template <typename F>
F next_definition(F, const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t read(int fd, void *buf, size_t n) {
  static auto next = next_definition(&read, "read");
  return interrupt(fd) ? -1 : next(fd, buf, n);
}
extern "C" ssize_t pread(int fd, void *buf, size_t n, off_t at) {
  static auto next = next_definition(&pread, "pread");
  return interrupt(fd) ? -1 : next(fd, buf, n, at);
}
extern "C" ssize_t pread64(int fd, void *buf, size_t n, off_t at) {
  static auto next = next_definition(&pread64, "pread64");
  return interrupt(fd) ? -1 : next(fd, buf, n, at);
}
extern "C" ssize_t write(int fd, const void *buf, size_t n) {
  static auto next = next_definition(&write, "write");
  return interrupt(fd) ? -1 : next(fd, buf, n);
}
extern "C" ssize_t pwrite(int fd, const void *buf, size_t n, off_t at) {
  static auto next = next_definition(&pwrite, "pwrite");
  return interrupt(fd) ? -1 : next(fd, buf, n, at);
}
extern "C" ssize_t pwrite64(int fd, const void *buf, size_t n, off_t at) {
  static auto next = next_definition(&pwrite64, "pwrite64");
  return interrupt(fd) ? -1 : next(fd, buf, n, at);
}

namespace {

class InterruptedCalls : public EfunTest {
 protected:
  void SetUp() override {
    EfunTest::SetUp();
    CONFIG_INT(CFG_MAX_READ_FILE_SIZE) = 1 << 20;
    cwd_.emplace(dir_.path());
    ASSERT_TRUE(cwd_->ok);
    std::ofstream("lines.txt") << "one\ntwo\nthree\nfour\nfive\nsix\n";
  }
  void TearDown() override {
    interrupting = false;
    cwd_.reset();
    EfunTest::TearDown();
  }

  scratch_dir_t dir_;
  std::optional<scoped_chdir_t> cwd_;
};

TEST_F(InterruptedCalls, FailAfterAFewTries) {
  const struct {
    const char *what;
    std::function<std::string()> call;
    std::string failed;  // the answer of a failed read or write
  } cases[] = {
      {"file_length", [&] { return run(f_file_length, {"lines.txt"}); }, "-1"},
      {"read_file from a line", [&] { return run(f_read_file, {"lines.txt", 3, 2}); }, "0"},
      {"write_file", [&] { return run(f_write_file, {"out.txt", "text", 1}); }, "0"},
      {"cp", [&] { return run(f_cp, {"lines.txt", "copy.txt"}); }, "-1"},
      {"a line of a file", [] { return read_file_line("lines.txt", 3, 100, nullptr).value_or("none"); },
       "none"},
  };
  for (const auto &c : cases) {
    interrupted = 0;
    interrupting = true;
    const std::string got = c.call();
    interrupting = false;
    EXPECT_EQ(got, c.failed) << c.what;
    EXPECT_LT(interrupted, 100u) << c.what;
  }
  // Undisturbed, the same calls work.
  EXPECT_EQ(run(f_file_length, {"lines.txt"}), "6");
  EXPECT_EQ(run(f_read_file, {"lines.txt", 3, 2}), "\"three\nfour\n\"");
  EXPECT_EQ(read_file_line("lines.txt", 3, 100, nullptr).value_or("none"), "three");
}

}  // namespace
