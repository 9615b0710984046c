// Entries moved aside for a moment, and their way back (parked_entry.h).
#include "base/internal/parked_entry.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "base/internal/file.h"
#include "base/internal/log.h"
#include "base/internal/temporary_name.h"

namespace {

// Volumes that refused RENAME_NOREPLACE this run, by device; kept small
// (such volumes are few), and started again past its bound.
constexpr size_t MOST_REFUSING = 256;
std::mutex refusing_lock;
std::set<dev_t> refusing;  // under refusing_lock
std::atomic<bool> any_refusing{false};

void note_refusal(int dir, const char *name) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) note_refuses_no_replace(st.st_dev);
}

// Whether the name (taken from dir) stands free: nothing there, not even a
// dangling link.
bool free_name(int dir, const char *name) {
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// The name as LPC code knows it, for the log.
std::string shown(const char *name) {
  std::string text = name[0] == '/' ? "" : "/";
  if (strncmp(name, "./", 2) == 0) name += 2;
  return logged_text(text + name);
}

// Gives the entry at aside a free name "<name>.aside.<n>" beside name,
// whose last part is cut on a whole character where it would not fit: the
// name given, or empty with errno set.
std::string set_within_reach(int dir, const char *aside, const char *name) {
  const char *slash = strrchr(name, '/');
  const size_t dir_len = slash ? static_cast<size_t>(slash + 1 - name) : 0;
  constexpr size_t SUFFIX = sizeof ".aside.1000" - 1;
  size_t base = strlen(name) - dir_len;
  if (base > NAME_MAX - SUFFIX) {
    base = NAME_MAX - SUFFIX;
    while (base > 0 && (static_cast<unsigned char>(name[dir_len + base]) & 0xC0) == 0x80) base--;
  }
  std::string near(name, dir_len + base);
  int err = EEXIST;
  for (int n = 1; n <= 1000; n++) {
    std::string candidate = near + ".aside." + std::to_string(n);
    if (rename_without_replacing(dir, aside, dir, candidate.c_str()) == 0) return candidate;
    if (errno != EEXIST) {
      err = errno;
      break;
    }
  }
  errno = err;
  return std::string();
}

}  // namespace

bool refuses_no_replace_at(const char *path) {
  if (!any_refusing.load(std::memory_order_acquire)) return false;
  struct stat st;
  if (stat(directory_of(path).c_str(), &st) != 0) return false;
  std::lock_guard<std::mutex> hold(refusing_lock);
  return refusing.count(st.st_dev) > 0;
}

void note_refuses_no_replace(dev_t dev) {
  std::lock_guard<std::mutex> hold(refusing_lock);
  if (refusing.size() >= MOST_REFUSING) refusing.clear();
  refusing.insert(dev);
  any_refusing.store(true, std::memory_order_release);
}

int rename_without_replacing(int from_dir, const char *from, int to_dir, const char *to) {
  if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return -1;
  note_refusal(from_dir, from);
  // A look that the name is free stands in, which leaves a moment for
  // another program's entry to be replaced.  (A link would fail where the
  // name is taken, but a volume that keys its files by their names, as
  // many FUSE file systems do, gives the link another inode number, and
  // the file could no longer be told from another's.)
  if (!free_name(to_dir, to)) {
    errno = EEXIST;
    return -1;
  }
  return renameat(from_dir, from, to_dir, to);
}

bool park(int dir, const char *name, char *aside, name_lock_t *lock) {
  // Where the volume refuses the flag, the look that the name is free
  // leaves no moment to anyone: the random letters are known to nobody.
  return make_at_fresh_name(dir, name, true, aside, lock,
                            [&](int at, const char *last) { return rename_without_replacing(dir, name, at, last); });
}

void unpark(int dir, const char *aside, const char *name, bool known, const char *what) {
  std::string why = "too long to be put back";
  if (known) {
    if (rename_without_replacing(dir, aside, dir, name) == 0) return;
    why = errno == EEXIST ? "taken meanwhile" : std::string("out of reach: ") + strerror(errno);
  }
  std::string reach = set_within_reach(dir, aside, name);
  if (!reach.empty()) {
    debug_message("%s: %s was %s: the entry moved aside from it stands at %s\n", what, shown(name).c_str(),
                  why.c_str(), shown(reach.c_str()).c_str());
  } else {
    debug_message("%s: the entry moved aside from %s stays at %s: %s\n", what, shown(name).c_str(),
                  shown(aside).c_str(), strerror(errno));
  }
}
