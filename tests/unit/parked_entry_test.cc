// Entries a take-back moved aside, given back on a volume that refuses a
// rename that replaces nothing: nothing at their names is ever replaced.
#include "base/internal/parked_entry.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/internal/name_lock.h"
#include "move_hooks.h"
#include "test_support.h"

namespace {

void put_file(const std::string &path, const std::string &text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// What the test puts at the name "n" and what happens while it is parked.
enum class entry_t { FILE, LINK, DIRECTORY };
struct give_back_case_t {
  const char *what;
  entry_t entry;
  bool links_refused;        // the volume links nothing
  bool taken_at_give_back;   // another program's file put at the name just before the entry goes back
  bool aside_taken;          // "n.aside.1" stands already
  std::vector<std::string> left;  // the names then in the directory
  const char *at_name;            // what "n" holds: the text, "dir" or "link"
  const char *beside;             // the name the entry stands at where it did not go back, or ""
};

}  // namespace

// On a volume that refuses RENAME_NOREPLACE, a parked file (or symbolic
// link) goes back to its name as a hard link; a file another program puts
// at the name in the moment before (where the look that the name was free
// used to be followed by a plain rename, which put the parked file back
// over it) stays, and the parked one stands at "n.aside.<n>".  A directory,
// or any entry where the volume links nothing, cannot go back without a
// rename that may replace, and stands at "n.aside.<n>" too, its contents
// with it.
TEST(ParkedEntry, AnEntryGoesBackWithoutReplacingAnything) {
  const std::vector<give_back_case_t> cases = {
      {"a file goes back", entry_t::FILE, false, false, false, {"n"}, "parked text\n", ""},
      {"a link goes back", entry_t::LINK, false, false, false, {"n"}, "link", ""},
      {"the name taken just before", entry_t::FILE, false, true, false, {"n", "n.aside.1"}, "the second's\n",
       "n.aside.1"},
      {"a directory", entry_t::DIRECTORY, false, false, true, {"n.aside.1", "n.aside.2"}, nullptr, "n.aside.2"},
      {"links refused", entry_t::FILE, true, false, false, {"n.aside.1"}, nullptr, "n.aside.1"},
  };
  for (const give_back_case_t &c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir_t dir;
    const std::string name = dir.path() + "/n";
    switch (c.entry) {
      case entry_t::FILE:
        put_file(name, "parked text\n");
        break;
      case entry_t::LINK:
        ASSERT_EQ(symlink("target", name.c_str()), 0);
        break;
      case entry_t::DIRECTORY:
        ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
        put_file(name + "/inside", "parked text\n");
        break;
    }
    if (c.aside_taken) put_file(name + ".aside.1", "already aside\n");
    refusing_no_replace = true;
    refusing_links = c.links_refused;
    char aside[PATH_MAX];
    name_lock_t held;
    ASSERT_TRUE(park(AT_FDCWD, name.c_str(), aside, &held));
    {  // held while parked, so that no sweep elsewhere takes it for a leftover
      int d = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
      EXPECT_TRUE(name_held(d, strrchr(aside, '/') + 1));
      close(d);
    }
    move_hook_t hook;
    hook.target = name;
    hook.before = [&] { put_file(name, "the second's\n"); };
    hook.after = [] {};
    if (c.taken_at_give_back) move_hook = &hook;
    unpark(AT_FDCWD, aside, name.c_str(), true, "take-back");
    move_hook = nullptr;
    refusing_no_replace = refusing_links = false;
    held.release();
    EXPECT_EQ(names_in(dir.path()), c.left);
    struct stat st;
    if (c.at_name && std::string(c.at_name) == "link") {
      char text[16] = {};
      EXPECT_EQ(readlink(name.c_str(), text, sizeof text - 1), 6);
      EXPECT_STREQ(text, "target");
    } else if (c.at_name) {
      EXPECT_EQ(file_text(name), c.at_name);
    }
    if (*c.beside) {
      const std::string beside = dir.path() + "/" + c.beside;
      ASSERT_EQ(lstat(beside.c_str(), &st), 0);
      EXPECT_EQ(file_text(c.entry == entry_t::DIRECTORY ? beside + "/inside" : beside), "parked text\n");
    }
  }
}
