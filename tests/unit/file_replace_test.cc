// Whole-file replacement with other writers at work on the same file.
#include "base/internal/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/internal/leftover_sweep.h"
#include "base/internal/name_lock.h"
#include "base/internal/regular_file.h"
#include "move_hooks.h"
#include "test_support.h"

namespace {

void make_file(const std::string &path, const std::string &text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

bool replace(const std::string &path, const std::string &text) {
  file_replace_t out;
  return out.open(path.c_str()) && out.write_whole(text.data(), text.size()) == 0;
}

// The number of a process that has ended.
pid_t dead_process() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A temporary's name made by process pid with the random letters given;
// parked: an entry's moved aside by a take-back, whose check letters are
// each turned to the next.
std::string made_name(const std::string &name, const std::string &pid, const std::string &random,
                      bool parked = false) {
  char check[CHECK_LETTERS];
  write_check_letters(std::stol(pid), random.data(), check);
  if (parked)
    for (char &c : check) c = TEMPORARY_LETTERS[(strchr(TEMPORARY_LETTERS, c) - TEMPORARY_LETTERS + 1) % 64];
  return name + ".tmp." + pid + "." + random + std::string(check, CHECK_LETTERS);
}

// Two threads replace one file over and over, as a worker's async_write and
// the main thread's write_file may: every replacement succeeds, the file
// holds one writer's whole text, and no temporary is left beside it.  A
// writer that saw the other's exchange land right after its own used to
// swap the old text back in, failing both writes and leaving their
// temporaries behind under random names.
TEST(FileReplace, TwoWritersOfOneFileBothSucceedAndLeaveOneWholeText) {
  scratch_dir_t dir;
  const std::string path = dir.path() + "/f.txt";
  const std::string texts[2] = {"first writer\n", std::string(300, 'b') + "\n"};
  {
    file_replace_t out;
    ASSERT_TRUE(out.open(path.c_str()));
    ASSERT_EQ(out.write_whole("old\n", 4), 0);
  }
  // 4,000 rounds each where the disk is quick.  Where every replacement
  // waits for a busy disk (a volume without a journal beside another
  // program's large write: 30 ms or more each), the rounds end after a
  // minute, though never before 200.
  constexpr int ROUNDS = 4000, LEAST_ROUNDS = 200;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::atomic<int> failures[2] = {0, 0};
  auto writer = [&](int id) {
    for (int i = 0; i < ROUNDS && (i < LEAST_ROUNDS || std::chrono::steady_clock::now() < until); i++) {
      file_replace_t out;
      if (!out.open(path.c_str()) || out.write_whole(texts[id].data(), texts[id].size()) != 0) failures[id]++;
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures[0].load(), 0);
  EXPECT_EQ(failures[1].load(), 0);
  std::string text = file_text(path);
  EXPECT_TRUE(text == texts[0] || text == texts[1]) << text.size() << " bytes";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.txt"});
}

// Two threads give a file with two names whole texts at once, each through
// its own name, round after round: both succeed, and after each round
// both names hold one writer's whole text.  Written over in place without
// taking turns, the two texts interleaved.
TEST(FileReplace, TwoWritersOfALinkedFileLeaveOneWholeText) {
  scratch_dir_t dir;
  const std::string names[2] = {dir.path() + "/h", dir.path() + "/h2"};
  const std::string texts[2] = {std::string(1 << 20, 'a'), std::string(5 << 18, 'b')};
  {
    file_replace_t out;
    ASSERT_TRUE(out.open(names[0].c_str()));
    ASSERT_EQ(out.write_whole("old\n", 4), 0);
  }
  ASSERT_EQ(link(names[0].c_str(), names[1].c_str()), 0);
  for (int round = 0; round < 60; round++) {
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    auto writer = [&](int id) {
      ready++;
      while (ready.load() < 2) {
      }
      file_replace_t out;
      if (!out.open(names[id].c_str()) || out.write_whole(texts[id].data(), texts[id].size()) != 0) failures++;
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    ASSERT_EQ(failures.load(), 0) << "round " << round;
    std::string text = file_text(names[0]);
    ASSERT_TRUE(text == texts[0] || text == texts[1])
        << "round " << round << ": " << std::count(text.begin(), text.end(), 'a') << " a, "
        << std::count(text.begin(), text.end(), 'b') << " b";
    ASSERT_TRUE(file_text(names[1]) == text);
  }
  std::vector<std::string> left = names_in(dir.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"h", "h2"}));
}

// Temporaries that killed writers left, whatever their mode (a kill
// inside the exchange leaves the file's), the spare link of a killed move
// onto a symbolic link, and an empty directory a killed mkdir was making,
// go at the first replacement in their directory on every file system;
// such a directory that was given entries, and an entry a killed take-back
// had moved aside, go back to their names, or beside them where the name
// is taken.  A live maker's (one that holds its name's lock), and any file
// of the shape whose name does
// not carry the check (an administrator's, or one that LPC code or a
// leftover of an earlier version left in the old shape) or is not spelt as
// the server spells it stay.  The directory is listed once: a leftover
// that turns up later waits for the next run.
TEST(FileReplace, KilledWritersLeftoversGoAtTheFirstReplacementInTheirDirectory) {
  scratch_dir_t dir;
  const std::string d = dir.path() + "/", dead = std::to_string(dead_process());
  const std::string live = std::to_string(getppid());
  make_file(d + made_name("a.txt", dead, "exchange"), "old text\n", 0640);
  make_file(d + made_name("b.txt", dead, "written-"), "new te", 0);
  // The names live makers hold (name_lock.h), whatever their numbers.
  name_lock_t held[3];
  const std::string in_use = made_name("c.txt", live, "someone_"), in_use_path = d + in_use;
  held[0].take(AT_FDCWD, in_use_path.c_str());
  make_file(in_use_path, "in use\n", 0);
  ASSERT_EQ(mkdir((d + made_name("d", dead, "director")).c_str(), 0755), 0);
  const std::string given = made_name("m", dead, "givenDIR");
  ASSERT_EQ(mkdir((d + given).c_str(), 0755), 0);
  make_file(d + given + "/inside", "put in it\n", 0644);
  make_file(d + made_name("p.txt", dead, "parkedPP", true), "another program's text\n", 0644);
  make_file(d + made_name("e.txt", dead, "parkedEE", true), "parked beside e.txt\n", 0644);
  const std::string live_parked = made_name("q.txt", dead, "parkedQQ", true), live_parked_path = d + live_parked;
  held[1].take(AT_FDCWD, live_parked_path.c_str());
  make_file(live_parked_path, "still parked\n", 0644);
  // Parked under a name as long as a directory takes, whose own name may
  // have been cut: beside what was kept of it.
  const std::string kept_of_long(NAME_MAX - (sizeof ".tmp.." - 1) - dead.size() - TEMPORARY_LETTERS_IN_NAME, 'n');
  make_file(d + made_name(kept_of_long, dead, "parkedLL", true), "a long name's text\n", 0644);
  make_file(d + "e.txt", "a file\n", 0644);
  ASSERT_EQ(symlink("e.txt", (d + made_name("k.link", dead, "spareLNK")).c_str()), 0);
  const std::string live_spare = made_name("l.link", live, "spareLNK"), live_spare_path = d + live_spare;
  held[2].take(AT_FDCWD, live_spare_path.c_str());
  ASSERT_EQ(symlink("e.txt", live_spare_path.c_str()), 0);
  // Not made here: an administrator's report, and a name of the old shape
  // under a process that has ended.
  const std::string report = "report.tmp.999990.december2024", old_shape = "h.txt.tmp." + dead + ".exchangedAAA";
  make_file(d + report, "the administrator's text\n", 0644);
  make_file(d + old_shape, "LPC code's text\n", 0600);
  // Nor a spelling of the shape that only a volume folding names (the
  // sharp s) or comparing capitals (the dotless i) takes for it, though its
  // last letters check the bytes before them.
  const std::string folded = made_name("i.txt", dead, "\xC3\x9F" "abcdef");
  const std::string dotless = made_name("j.txt", dead, "\xC4\xB1" "abcdefg");
  for (const std::string &name : {folded, dotless}) {
    ASSERT_TRUE(names_a_temporary(name.c_str())) << name;
    make_file(d + name, "LPC code's text\n", 0600);
  }
  ASSERT_TRUE(replace(d + "f.txt", "first\n"));
  std::vector<std::string> kept = {in_use, "e.txt", "f.txt", report, old_shape, folded, dotless, live_spare,
                                   "m", "p.txt", "e.txt.aside.1", live_parked, kept_of_long + ".aside.1"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(dir.path()), kept);
  EXPECT_EQ(file_text(d + report), "the administrator's text\n");
  EXPECT_EQ(file_text(d + "m/inside"), "put in it\n");
  EXPECT_EQ(file_text(d + "p.txt"), "another program's text\n");
  EXPECT_EQ(file_text(d + "e.txt"), "a file\n");
  EXPECT_EQ(file_text(d + "e.txt.aside.1"), "parked beside e.txt\n");
  EXPECT_EQ(file_text(d + kept_of_long + ".aside.1"), "a long name's text\n");

  make_file(d + made_name("g.txt", dead, "laterGGG"), "later\n", 0);
  ASSERT_TRUE(replace(d + "f.txt", "second\n"));
  EXPECT_EQ(names_in(dir.path()).size(), kept.size() + 1) << "the directory was listed again";
  EXPECT_EQ(file_text(d + "f.txt"), "second\n");
}

// A directory put at the file's name while its new text is written (a
// player's rm, mkdir and write inside) stays where it was put and the
// write fails, whether or not a file stood there when the write began.
TEST(FileReplace, ADirectoryPutAtTheNameStaysAndTheWriteFails) {
  for (bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "over a file" : "a new file");
    scratch_dir_t dir;
    const std::string path = dir.path() + "/f";
    if (existed) make_file(path, "old\n", 0644);
    file_replace_t out;
    ASSERT_TRUE(out.open(path.c_str()));
    ASSERT_TRUE(out.write("new\n", 4));
    if (existed) {
      ASSERT_EQ(unlink(path.c_str()), 0);
    }
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    make_file(path + "/inner", "the player's\n", 0644);
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(file_text(path + "/inner"), "the player's\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
  }
}

// A directory put at the file's name just as the write moves its file
// there, and a second writer's replacement right after: a write told
// success keeps its text at the name, and the directory, which the first
// write fails on, stays only where no such write took the name.  The first
// writer's exchange used to bring the directory out and swap it back over
// whatever the name held by then: the second writer's file, told it stood,
// went under the first's temporary name, refused to LPC code and swept.
TEST(FileReplace, AWriteThatMeetsADirectoryMovesNoOtherWritersFile) {
  scratch_dir_t dir;
  const std::string path = dir.path() + "/f";
  make_file(path, "old\n", 0644);
  file_replace_t first;
  ASSERT_TRUE(first.open(path.c_str()));
  ASSERT_TRUE(first.write("first\n", 6));
  bool second_done = false;
  move_hook_t hook;
  hook.target = path;
  hook.before = [&] {  // a player's rm and mkdir
    unlink(path.c_str());
    mkdir(path.c_str(), 0755);
    make_file(path + "/inner", "the player's\n", 0644);
  };
  hook.after = [&] { second_done = replace(path, "second\n"); };
  move_hook = &hook;
  EXPECT_FALSE(first.commit());
  EXPECT_EQ(errno, EISDIR);
  move_hook = nullptr;
  if (second_done) {
    EXPECT_EQ(file_text(path), "second\n") << "the second writer's text was moved from the name";
  } else {
    EXPECT_EQ(file_text(path + "/inner"), "the player's\n");
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
}

// A write in place that fails half way puts the file back (its old length)
// before the next writer of the file takes its turn: put back after, it
// cut or padded with zeros the whole text that writer had just given the
// file and been told stood.  The failing writer may not make files in the
// directory, so it writes in place; a file-size limit below the file's
// length fails it in the middle.
TEST(FileReplace, AWriteInPlaceThatFailsIsPutBackBeforeTheNextWriterWrites) {
  scratch_dir_t dir;
  const std::string h = dir.path() + "/h", h2 = dir.path() + "/h2";
  make_file(h, std::string(2 << 20, 'o'), 0666);
  ASSERT_EQ(link(h.c_str(), h2.c_str()), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  std::future<bool> later;
  {
    file_replace_t failing;
    struct rlimit was, limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    limit = was;
    limit.rlim_cur = 1 << 20;
    auto *was_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The process's own account may make files anywhere: this thread
    // checks access as another.
    if (geteuid() == 0) setfsuid(65534);
    bool opened = failing.open(h2.c_str());
    const std::string written = failing.written_name();
    const std::string text(2 << 20, 'n');
    int err = opened ? failing.write_whole(text.data(), text.size()) : errno;
    if (geteuid() == 0) setfsuid(0);
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, was_handler);
    ASSERT_TRUE(opened) << strerror(err);
    ASSERT_EQ(err, EFBIG);
    ASSERT_EQ(written, h2) << "not written in place";
    // A worker's whole text for the file while the failed write is still
    // being undone; it must not land before that is done.
    later = std::async(std::launch::async, [&] { return replace(h, "later\n"); });
    later.wait_for(std::chrono::seconds(2));
  }
  EXPECT_TRUE(later.get());
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string text = file_text(h);
  EXPECT_TRUE(text == "later\n") << text.size() << " bytes, " << std::count(text.begin(), text.end(), '\0')
                                  << " of them NUL";
}

}  // namespace
