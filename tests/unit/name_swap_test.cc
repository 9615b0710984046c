// Writers that reach a file by its name again after they looked at it: a
// player or shell user may put something else at the name just before,
// and nothing but the file looked at may then be written, cut or removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/internal/file_replace.h"
#include "base/internal/file_rewrite.h"
#include "test_support.h"

// The next open or truncate by the name in path: before runs just before
// it, once.  Every other call goes straight to the system.
struct name_hook_t {
  std::string path;
  std::function<void()> before;
};
std::atomic<name_hook_t *> name_hook{nullptr};

void at_name(const char *path) {
  name_hook_t *hook = name_hook.load();
  if (hook && hook->path == path && name_hook.compare_exchange_strong(hook, nullptr)) hook->before();
}

// The next close of a descriptor of the file (dev, ino) closes it and
// fails with EIO, as a write that only the close reports (NFS, FUSE).
std::atomic<bool> fail_close{false};
dev_t fail_dev;
ino_t fail_ino;

extern "C" int openat(int dir, const char *path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  at_name(path);
  return static_cast<int>(syscall(SYS_openat, dir, path, flags, mode));
}

extern "C" int truncate(const char *path, off_t length) noexcept {
  at_name(path);
  return static_cast<int>(syscall(SYS_truncate, path, length));
}

extern "C" int close(int fd) {
  struct stat st;
  bool fail = fail_close.load() && fstat(fd, &st) == 0 && st.st_dev == fail_dev && st.st_ino == fail_ino &&
              fail_close.exchange(false);
  int r = static_cast<int>(syscall(SYS_close, fd));
  if (fail) {
    errno = EIO;
    return -1;
  }
  return r;
}

namespace {

void make_file(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t type_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// What a shell user puts at a file's name, and the type of file it is.
struct put_at_name_t {
  const char *what;
  mode_t type;
  std::function<void(const std::string &name, const std::string &outside)> put;
};

const std::vector<put_at_name_t> &things_put_at_the_name() {
  static const std::vector<put_at_name_t> rows = {
      {"a symbolic link out of the mudlib", S_IFLNK,
       [](const std::string &name, const std::string &outside) {
         unlink(name.c_str());
         symlink(outside.c_str(), name.c_str());
       }},
      {"another file", S_IFREG,
       [](const std::string &name, const std::string &) {
         make_file(name + ".mine", "the player's own file\n");
         chmod((name + ".mine").c_str(), 0666);
         rename((name + ".mine").c_str(), name.c_str());
       }},
      {"a FIFO", S_IFIFO,
       [](const std::string &name, const std::string &) {
         unlink(name.c_str());
         mkfifo(name.c_str(), 0666);
       }},
      {"a directory", S_IFDIR,
       [](const std::string &name, const std::string &) {
         unlink(name.c_str());
         mkdir(name.c_str(), 0777);
         make_file(name + "/inner", "the player's own file\n");
       }},
  };
  return rows;
}

// A file written in place, one with a second name or one in a directory
// the writer may not make files in, gets its new text through the name
// again once the text is ready (or, in that directory, right after the
// look at the file): whatever is put at the name just before gets none of
// it, nor does any other file, and the write fails.  The text used to
// follow a link put there, out of the mudlib or to a file the master
// refuses, and to go into another file put there, and the write answered
// success while the file's other name kept the old text.
TEST(NameSwap, AFileWrittenInPlaceIsWrittenOnlyWhereItWasLookedAt) {
  const std::string text = "the new text\n";
  for (bool linked : {true, false}) {
    for (const put_at_name_t &row : things_put_at_the_name()) {
      SCOPED_TRACE(std::string(row.what) + (linked ? ", a file with two names" : ", an unwritable directory"));
      scratch_dir_t dir, elsewhere;
      const std::string name = dir.path() + "/h", also = dir.path() + "/h2";
      const std::string outside = elsewhere.path() + "/outside";
      make_file(outside, "a file out of the mudlib\n");
      // Open to the writer's account too.
      ASSERT_EQ(chmod(elsewhere.path().c_str(), 0755), 0);
      ASSERT_EQ(chmod(outside.c_str(), 0666), 0);
      make_file(name, "old\n");
      ASSERT_EQ(chmod(name.c_str(), 0666), 0);
      if (linked) {
        ASSERT_EQ(link(name.c_str(), also.c_str()), 0);
      }
      // Without the right to make files beside it, the writer writes the
      // file in place.  The process's own account may make files
      // anywhere: the writer's thread checks access as another.
      bool other_user = !linked && geteuid() == 0;
      auto as_writer = [&](bool on) {
        if (other_user && !on) setfsuid(0);
        if (!linked) chmod(dir.path().c_str(), on ? 0555 : 0755);
        if (other_user && on) setfsuid(65534);
      };
      name_hook_t hook{name, [&] {
                         as_writer(false);
                         row.put(name, outside);
                         as_writer(true);
                       }};
      as_writer(true);
      file_replace_t out;
      name_hook = &hook;
      bool opened = out.open(name.c_str());
      bool written = opened && out.write_whole(text.data(), text.size()) == 0;
      bool reached = name_hook.exchange(nullptr) == nullptr;
      as_writer(false);
      ASSERT_TRUE(reached) << "the name was not reached again";
      EXPECT_FALSE(written);
      EXPECT_EQ(file_text(outside), "a file out of the mudlib\n");
      EXPECT_EQ(type_of(name), row.type);
      if (row.type == S_IFREG) {
        EXPECT_EQ(file_text(name), "the player's own file\n");
      }
      if (row.type == S_IFDIR) {
        EXPECT_EQ(file_text(name + "/inner"), "the player's own file\n");
      }
      if (linked) {
        EXPECT_EQ(file_text(also), "old\n");
      }
    }
  }
}

// A write that fails after it made its file takes the file away again,
// and only it: a file put at the name meanwhile stays.  It used to be
// removed by name.
TEST(NameSwap, AMadeFileTakenBackLeavesWhatWasPutAtItsName) {
  scratch_dir_t dir;
  const std::string name = dir.path() + "/n", mine = dir.path() + "/mine";
  {
    file_rewrite_t out;
    ASSERT_TRUE(out.open(name.c_str()));
    ASSERT_TRUE(out.write("part", 4));
    make_file(mine, "the player's own file\n");
    ASSERT_EQ(rename(mine.c_str(), name.c_str()), 0);
  }  // never committed: put back
  EXPECT_EQ(file_text(name), "the player's own file\n");
}

// A write whose failure only the close reports takes its bytes back by
// the name: when a link to another file was put there just before, that
// file is not cut.  A write in place of a range and an append both used
// to cut the link's target to the length they put back.
TEST(NameSwap, AFailedCloseCutsNoFileThatTookTheName) {
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "append" : "range written in place");
    scratch_dir_t dir, elsewhere;
    const std::string name = dir.path() + "/f", outside = elsewhere.path() + "/outside";
    const std::string victim = "a file out of the mudlib, longer than the old text\n";
    make_file(outside, victim);
    make_file(name, "old\n");
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    fail_dev = st.st_dev;
    fail_ino = st.st_ino;
    name_hook_t hook{name, [&] {
                       unlink(name.c_str());
                       symlink(outside.c_str(), name.c_str());
                     }};
    const std::string text = "more text than the old\n";
    int err;
    if (append) {
      file_append_t out;
      ASSERT_TRUE(out.open(name.c_str()));
      fail_close = true;
      name_hook = &hook;
      err = out.write_whole(text.data(), text.size());
    } else {
      file_rewrite_t out;
      ASSERT_TRUE(out.open(name.c_str()));
      fail_close = true;
      name_hook = &hook;
      err = out.write_whole(text.data(), text.size(), static_cast<off_t>(text.size()));
    }
    EXPECT_FALSE(fail_close.exchange(false)) << "the close was not reached";
    EXPECT_TRUE(name_hook.exchange(nullptr) == nullptr) << "the name was not reached again";
    EXPECT_EQ(err, EIO);
    EXPECT_EQ(file_text(outside), victim);
  }
}

}  // namespace
