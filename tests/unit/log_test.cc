/*
 * Checks the debug log by comparing the exact bytes that reach stdout and the log file. The file
 * tests work in a scratch directory, set the log's path through configure, then call
 * reset_debug_message_fp to open it. Messages sent before that call are held, then written if the
 * file opens or dropped if it does not. The debug level and the working directory belong to the
 * whole process, so the tests that change them reset them at the end. The last two tests compare
 * escaped text alone and need no file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <cctype>
#include <sstream>
#include <string>

#include "base/internal/log.h"
#include "base/internal/rc.h"

namespace {

// gtest allows one stdout capture at a time, so fn must not call captured itself.
std::string captured(const std::function<void()> &fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// A file that can't be opened reads as "", the same as an empty one.
std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs each test in a scratch directory standing for the start directory.
class DebugLogFile : public testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/log_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
    std::filesystem::create_directory("logs");
  }
  void TearDown() override {
    // The process leaves the scratch directory before it is removed; later tests would otherwise
    // start in a directory that no longer exists.
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }
  // config_str takes bare pointers, so the text is kept in members: it has to stay alive through
  // every reset_debug_message_fp call that reads it.
  void configure(const char *log_dir, const char *log_file) {
    log_dir_ = log_dir;
    log_file_ = log_file;
    config_str[CFG_LOG_DIR] = log_dir_.data();
    config_str[CFG_DEBUG_LOG_FILE] = log_file_.data();
  }

  std::filesystem::path old_cwd_, dir_;
  std::string log_dir_, log_file_;
};

}  // namespace

// A name without a match gives 0, so a different case, an empty name or a trailing space selects
// no category.
TEST(DebugLevels, CategoriesAreLookedUpByExactName) {
  struct {
    const char *name;
    unsigned int bit;
  } cases[] = {{"call_out", 0x1},    {"d_flag", 0x4},      {"connections", 0x8},
               {"LPC", 0x80},        {"LPC_line", 0x100},  {"telnet", 0x2000},
               {"external_start", 0x8000}, {"lpc", 0},     {"Telnet", 0},
               {"", 0},              {"call_out ", 0}};
  for (const auto &c : cases) EXPECT_EQ(lookup_debug_level(c.name), c.bit) << c.name;
  unsigned int all = 0;
  for (const auto &level : levels) all |= level.bit;
  EXPECT_EQ(all, 0xFFFDu);  // 15 categories; bit 0x2 has no name
}

TEST(DebugLevels, DebugLineIsStampedAndCutButMessagesAreNot) {
  debug_level = DBG_LPC;
  const std::string long_text(2000, 'x');
  // The debug_log call must stay on the very next line: its own line number is what the stamp is
  // compared with.
  const int site_line = __LINE__ + 1;
  std::string line = captured([&] { debug_log(DBG_LPC, "%s\n", long_text.c_str()); });
  // "[YYYY-MM-DD HH:MM:SS] <file>:<line> <message cut to 1023 characters>"
  ASSERT_GT(line.size(), 22u);
  // The stamp is 22 characters: bracket, 10 of date, space, 8 of time, bracket, space. Digits and
  // separators are checked by position, since the time itself varies.
  const std::string stamp = line.substr(0, 22);
  for (size_t i : {1, 2, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16, 18, 19}) {
    EXPECT_TRUE(isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
  }
  EXPECT_EQ(stamp[0], '[');
  EXPECT_EQ(stamp.substr(5, 1) + stamp.substr(8, 1) + stamp.substr(11, 1) + stamp.substr(14, 1) +
                stamp.substr(17, 1) + stamp.substr(20, 2),
            "-- ::] ");
  const std::string site = "log_test.cc:" + std::to_string(site_line) + " ";
  // Searching for the site, not expecting it at position 22, allows a directory in front of the
  // file name.
  size_t at = line.find(site);
  ASSERT_NE(at, std::string::npos) << line.substr(0, 80);
  // The cut takes the line end too: of 2000 x's and a newline, exactly 1023 x's remain.
  EXPECT_EQ(line.substr(at + site.size()), std::string(1023, 'x'));

  // Only DBG_LPC is switched on here, so a line of another category prints nothing.
  EXPECT_EQ(captured([] { debug_log(DBG_dns, "not shown\n"); }), "");
  EXPECT_EQ(captured([&] { debug_message("%s|%d\n", long_text.c_str(), 7); }),
            long_text + "|7\n");
  debug_level = 0;
}

TEST_F(DebugLogFile, HeldMessagesOpenTheLogInOrderBeforeLaterOnes) {
  // The leading slashes are dropped, which puts the log in the scratch directory's logs and not at
  // the file system's root.
  configure("//logs", "d.log");
  std::string out = captured([] {
    debug_message("first\n");
    debug_message("second %d\n", 2);
    reset_debug_message_fp();
    debug_message("after\n");
  });
  EXPECT_EQ(out, "first\nsecond 2\nNew Debug log location: \"logs/d.log\".\nafter\n");
  EXPECT_EQ(read_file("logs/d.log"), out);
}

// The earlier run's lines stay: a restart must not lose why the last run
// ended.
TEST_F(DebugLogFile, EmptyLogFileNameMeansDebugLogAppendedTo) {
  // The temporary stream closes at the end of this statement, so the old line is on disk before
  // the log is opened.
  std::ofstream("logs/debug.log") << "old contents\n";
  configure("logs", "");
  captured([] { reset_debug_message_fp(); });
  EXPECT_EQ(read_file("logs/debug.log"),
            "old contents\nNew Debug log location: \"logs/debug.log\".\n");
}

TEST_F(DebugLogFile, FailureIsReportedAndHeldMessagesAreDropped) {
  // With its leading slash dropped, this path is looked up under the scratch directory, where it
  // doesn't exist.
  configure("/no/such/dir", "x.log");
  std::string out = captured([] {
    debug_message("held\n");
    reset_debug_message_fp();
    debug_message("not held\n");
  });
  EXPECT_EQ(out,
            "held\nUnable to open log file: \"no/such/dir/x.log\", error: \"No such file or "
            "directory\".\nnot held\n");

  // Nothing is kept any more: a log opened later starts empty.
  configure("logs", "late.log");
  captured([] { reset_debug_message_fp(); });
  EXPECT_EQ(read_file("logs/late.log"), "New Debug log location: \"logs/late.log\".\n");
}

// A FIFO at the log's name is refused even while something reads it: the
// log would otherwise wait on that reader for every message.
TEST_F(DebugLogFile, FifoIsRefusedAsNotARegularFile) {
  ASSERT_EQ(mkfifo("logs/d.log", 0644), 0);
  // O_NONBLOCK lets this open return without a writer. With a reader present, opening the FIFO for
  // writing would succeed, so the refusal can't come from a failed open.
  int reader = open("logs/d.log", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  configure("logs", "d.log");
  std::string out = captured([] {
    debug_message("held\n");
    reset_debug_message_fp();
  });
  char buf[64];
  // 0 means nothing was written and no writer still has the FIFO open; one left open would give
  // -1.
  EXPECT_EQ(read(reader, buf, sizeof buf), 0) << "the log wrote into the FIFO";
  close(reader);
  EXPECT_EQ(out, "held\nUnable to open log file: \"logs/d.log\", error: \"not a regular file\".\n");
}

TEST(LoggedText, EscapesWhatCouldEndOrForgeALineAndCutsLongText) {
  std::string wide;  // 100 two-byte characters: 200 bytes
  for (int i = 0; i < 100; i++) wide += "\xc3\xa9";
  // The limit of 200 bytes applies to the escaped text, while the count in brackets is of source
  // bytes. An x and 99 two-byte characters make 199 bytes; the last character won't fit, leaving
  // 2. After 199 a's the two-byte escape of a newline won't fit, leaving 1.
  struct {
    std::string in, want;
  } cases[] = {
      {"/d/room/a.c", "/d/room/a.c"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("x\0y\x1b\x7f", 5), "x\\x00y\\x1B\\x7F"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(100000, 'a'), std::string(200, 'a') + "...(+99800 bytes)"},
      // No character or escape is cut in two at the bound.
      {"x" + wide, "x" + wide.substr(0, 198) + "...(+2 bytes)"},
      {std::string(199, 'a') + "\n", std::string(199, 'a') + "...(+1 bytes)"},
  };
  for (const auto &c : cases) EXPECT_EQ(logged_text(c.in), c.want) << c.in.substr(0, 40);
}

// One final newline passes through unescaped and uncounted: 300 a's and a newline report 100 bytes
// cut, not 101. Any earlier newline is escaped like other text.
TEST(LoggedText, AMessageKeepsOnlyTheLineEndOfItsOwnLine) {
  struct {
    std::string in, want;
  } cases[] = {
      {"boom\n", "boom\n"},
      {"boom", "boom"},
      {"", ""},
      {"\n", "\n"},
      {"a\x1b[2J\r\nforged\n", "a\\x1B[2J\\r\\nforged\n"},
      {"two ends\n\n", "two ends\\n\n"},
      {std::string(300, 'a') + "\n", std::string(200, 'a') + "...(+100 bytes)\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(logged_message(c.in), c.want) << c.in.substr(0, 40);
}
