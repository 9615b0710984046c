// The file efuns' log lines carry the caller's own name: it must reach the
// debug log escaped and short, whatever the caller typed.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "efun_test_support.h"

namespace {

// Runs in a scratch directory standing for the mudlib root, holding the
// symbolic link "loop" that points at itself: any name through it fails its
// status read with "Too many levels of symbolic links", a failure worth a
// log line.
class FileStatusLog : public EfunTest {
 protected:
  void SetUp() override {
    EfunTest::SetUp();
    old_cwd_ = std::filesystem::current_path();
    char pattern[] = "/tmp/file_management_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
    std::filesystem::create_symlink("loop", "loop");
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
    EfunTest::TearDown();
  }

  // What file_size(name) writes to the log; its result must be -1.
  std::string logged_by_file_size(const std::string &name) {
    testing::internal::CaptureStdout();
    std::string result = run(f_file_size, {Val(name)});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, "-1") << name.substr(0, 40);
    return out;
  }

  std::filesystem::path old_cwd_, dir_;
};

// Components of at most 200 bytes, so that the name is too long for a log
// line but not for the system.
std::string long_name_through_loop(size_t total) {
  std::string name = "loop";
  while (name.size() + 201 < total) name += "/" + std::string(200, 'a');
  return name;
}

TEST_F(FileStatusLog, CallerNameIsLoggedOnOneShortEscapedLine) {
  std::string out = logged_by_file_size("loop/x\nfile_size: forged line\r\x1b[2J");
  EXPECT_EQ(out,
            "file_size: cannot read the status of /loop/x\\nfile_size: forged line\\r\\x1B[2J: "
            "Too many levels of symbolic links\n");

  out = logged_by_file_size(long_name_through_loop(3000));
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  EXPECT_LT(out.size(), 300u) << out;
  EXPECT_NE(out.find("...(+"), std::string::npos) << out;
}

TEST_F(FileStatusLog, NameTooLongForTheSystemIsNotLogged) {
  EXPECT_EQ(logged_by_file_size("loop/" + std::string(100000, 'a')), "");
  EXPECT_EQ(logged_by_file_size(std::string(100000, 'a') + "\n"), "");
}

}  // namespace
