// Which names of a temporary's shape a sweep clears: those whose maker no
// longer holds their lock, whatever their numbers and whoever sweeps.
#include "base/internal/leftover_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/internal/name_lock.h"
#include "test_support.h"

namespace {

enum class kind_t { FILE, DIRECTORY, LINK, PARKED };

// An entry of a temporary's shape: its kind, the name it was made for and
// the number and random letters its name carries.
struct entry_t {
  kind_t kind;
  std::string made_for, pid, random;

  std::string name() const {
    char check[CHECK_LETTERS];
    write_check_letters(std::stol(pid), random.data(), check);
    if (kind == kind_t::PARKED)
      for (char &c : check) c = TEMPORARY_LETTERS[(strchr(TEMPORARY_LETTERS, c) - TEMPORARY_LETTERS + 1) % 64];
    return made_for + ".tmp." + pid + "." + random + std::string(check, CHECK_LETTERS);
  }
};

// Makes the entry in dir, held by lock, taken first as a maker takes it.
void make_held(const std::string &dir, const entry_t &e, name_lock_t *lock, std::string *path) {
  *path = dir + "/" + e.name();
  lock->take(AT_FDCWD, path->c_str());
  switch (e.kind) {
    case kind_t::FILE:
    case kind_t::PARKED: {
      int fd = openat(lock->dir(), lock->last(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(fd, 0) << *path;
      ASSERT_EQ(write(fd, "text\n", 5), 5);
      close(fd);
      break;
    }
    case kind_t::DIRECTORY:
      ASSERT_EQ(mkdirat(lock->dir(), lock->last(), 0755), 0) << *path;
      break;
    case kind_t::LINK:
      ASSERT_EQ(symlinkat("elsewhere", lock->dir(), lock->last()), 0) << *path;
      break;
  }
}

// The number of a process that has ended.
std::string dead_process() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return std::to_string(pid);
}

// Runs fn in a child process, in a process namespace of its own where the
// system allows one (*own_numbers says whether it did): fn's answer.
bool in_child(const std::function<bool()> &fn, bool own_numbers, bool *had_own_numbers = nullptr) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    char answer = 'n';
    bool unshared = own_numbers && unshare(CLONE_NEWPID) == 0;
    pid_t inner = unshared ? fork() : 0;
    if (inner == 0) {
      answer = fn() ? 'y' : 'n';
      if (unshared) answer = getpid() == 1 ? answer : 'x';
      if (write(pipe_fds[1], &answer, 1) != 1) _exit(1);
      _exit(0);
    }
    int status;
    waitpid(inner, &status, 0);
    char told = unshared ? 'u' : 'o';
    if (write(pipe_fds[1], &told, 1) != 1) _exit(1);
    _exit(0);
  }
  close(pipe_fds[1]);
  char answer = 'n', told = 'o';
  bool ok = read(pipe_fds[0], &answer, 1) == 1;
  if (own_numbers && read(pipe_fds[0], &told, 1) != 1) ok = false;
  close(pipe_fds[0]);
  waitpid(pid, nullptr, 0);
  if (had_own_numbers) *had_own_numbers = told == 'u';
  return ok && answer == 'y';
}

}  // namespace

// Entries of every kind, under the numbers of live processes, of the
// sweeper itself and of ended ones, held by a maker in another process:
// a sweep in a process namespace of its own (where its own number is 1
// and no other number means what it means outside) keeps them all, as
// does one in the same process as another maker.  Once the maker is killed
// the next sweep clears every one, also those under live processes'
// numbers (this one's, 1), which no clock or start time says anything of:
// a parked entry goes back to its name.  Told by numbers and start times,
// a sweep in a namespace of its own removed a live maker's temporary,
// and one under this process's own number made this run stayed for good.
TEST(LeftoverSweep, ANameStaysWhileItsMakerLivesAndGoesOnceItDies) {
  scratch_dir_t scratch;
  const std::string own = std::to_string(getpid()), dead = dead_process();
  const std::vector<entry_t> entries = {
      {kind_t::FILE, "a.txt", own, "ownFILE_"},   {kind_t::FILE, "b.txt", "1", "initFILE"},
      {kind_t::FILE, "c.txt", dead, "deadFILE"},  {kind_t::DIRECTORY, "d", own, "ownDIR__"},
      {kind_t::DIRECTORY, "e", "1", "initDIR_"},  {kind_t::LINK, "f.link", own, "ownLINK_"},
      {kind_t::LINK, "g.link", dead, "deadLINK"}, {kind_t::PARKED, "h.txt", own, "ownPARK_"},
      {kind_t::PARKED, "i.txt", "1", "initPARK"},
  };
  std::vector<std::string> made;
  for (const entry_t &e : entries) made.push_back(e.name());
  std::sort(made.begin(), made.end());

  // Held by another process.
  const std::string other = scratch.path() + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t maker = fork();
  if (maker == 0) {
    std::vector<std::unique_ptr<name_lock_t>> locks;
    std::vector<std::string> paths(entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
      locks.emplace_back(new name_lock_t);
      make_held(other, entries[i], locks.back().get(), &paths[i]);
    }
    if (write(ready[1], "r", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char r;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  close(ready[0]);
  bool had_own_numbers = false;
  EXPECT_TRUE(in_child([&] { return !sweep_directory(other.c_str()) && names_in(other) == made; }, true,
                       &had_own_numbers));
  if (!had_own_numbers) std::cerr << "(no process namespace of its own could be made: swept in this one)\n";
  kill(maker, SIGKILL);
  waitpid(maker, nullptr, 0);
  EXPECT_TRUE(sweep_directory(other.c_str()));
  EXPECT_EQ(names_in(other), (std::vector<std::string>{"h.txt", "i.txt"}));
  EXPECT_EQ(file_text(other + "/h.txt"), "text\n");

  // Held by this process, through descriptors of its own, as another
  // thread's write holds its name while this one lists the directory.
  const std::string same = scratch.path() + "/same";
  ASSERT_EQ(mkdir(same.c_str(), 0755), 0);
  {
    std::vector<name_lock_t> locks(entries.size());
    std::vector<std::string> paths(entries.size());
    for (size_t i = 0; i < entries.size(); i++) make_held(same, entries[i], &locks[i], &paths[i]);
    EXPECT_FALSE(sweep_directory(same.c_str()));
    EXPECT_EQ(names_in(same), made);
  }
}

// A look at a directory already looked at this run (by a replacement
// there, and by listings) still clears what a maker killed since left, at
// the next listing or removal as at the first: a name of each kind, one at
// a time, by sweep_directory and by a look at the one name, while a live
// maker's name beside them stays.  Looked at once a run, the leftovers made
// after the first look stayed for the whole run.
TEST(LeftoverSweep, ALeftoverMadeAfterALookGoesAtTheNext) {
  scratch_dir_t scratch;
  const std::string dir = scratch.path() + "/d";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  sweep_leftovers_beside(dir.c_str(), dir.size(), nullptr);
  EXPECT_FALSE(sweep_directory(dir.c_str()));
  name_lock_t live_lock;
  std::string live;
  make_held(dir, {kind_t::FILE, "live.txt", std::to_string(getpid()), "liveFILE"}, &live_lock, &live);

  // Each entry made by a process that is then killed, holding its lock.
  auto left_by_killed_maker = [&](const entry_t &e) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_t maker = fork();
    if (maker == 0) {
      name_lock_t lock;
      std::string path;
      make_held(dir, e, &lock, &path);
      if (write(ready[1], "r", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char r;
    EXPECT_EQ(read(ready[0], &r, 1), 1);
    close(ready[0]);
    kill(maker, SIGKILL);
    waitpid(maker, nullptr, 0);
  };
  const std::string dead = dead_process();
  struct case_t {
    entry_t entry;
    bool by_name;          // looked at by its own name (rm, rmdir) rather than by a sweep
    leftover_t cleared;    // what the look at its name does
    std::vector<std::string> after;  // the directory's names then, the live one left out
  };
  const std::vector<case_t> cases = {
      {{kind_t::FILE, "a.txt", dead, "deadFILE"}, false, leftover_t::FILE_REMOVED, {}},
      {{kind_t::DIRECTORY, "b", dead, "deadDIR_"}, false, leftover_t::DIRECTORY_REMOVED, {}},
      {{kind_t::PARKED, "c.txt", dead, "deadPARK"}, false, leftover_t::PUT_BACK, {"c.txt"}},
      {{kind_t::FILE, "e.txt", dead, "deadFIL2"}, true, leftover_t::FILE_REMOVED, {"c.txt"}},
      {{kind_t::DIRECTORY, "f", dead, "deadDIR2"}, true, leftover_t::DIRECTORY_REMOVED, {"c.txt"}},
      {{kind_t::PARKED, "g.txt", dead, "deadPAR2"}, true, leftover_t::PUT_BACK, {"c.txt", "g.txt"}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.entry.name());
    left_by_killed_maker(c.entry);
    const std::string path = dir + "/" + c.entry.name();
    if (c.by_name) {
      EXPECT_EQ(clear_leftover_named(path.c_str()), c.cleared);
      EXPECT_EQ(clear_leftover_named(live.c_str()), leftover_t::KEPT);
    } else {
      EXPECT_TRUE(sweep_directory(dir.c_str()));
      EXPECT_FALSE(sweep_directory(dir.c_str()));
    }
    std::vector<std::string> names = names_in(dir);
    names.erase(std::remove(names.begin(), names.end(), live.substr(dir.size() + 1)), names.end());
    EXPECT_EQ(names, c.after);
    EXPECT_TRUE(access(live.c_str(), F_OK) == 0) << "the live maker's name went";
  }
}
