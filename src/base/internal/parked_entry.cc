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
#include "base/internal/file_rewrite.h"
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

// Puts the entry at from (a directory where dir_entry) at the free name
// to, both taken from dir, on a volume that refuses a rename that replaces
// nothing: a name another program may know is first claimed with an empty
// entry of the same kind (made only where nothing stands), which the
// rename then replaces.  0, or -1 with errno set (EEXIST when to is taken).
int claim_then_rename(int dir, const char *from, const char *to, bool dir_entry) {
  if (dir_entry) {
    if (mkdirat(dir, to, 0700) != 0) return -1;
  } else {
    int fd = openat(dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    close(fd);
  }
  if (renameat(dir, from, dir, to) == 0) return 0;
  errno_keeper keep;
  unlinkat(dir, to, dir_entry ? AT_REMOVEDIR : 0);
  return -1;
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
  struct stat st;
  const bool dir_entry = fstatat(dir, aside, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  int err = EEXIST;
  for (int n = 1; n <= 1000; n++) {
    std::string candidate = near + ".aside." + std::to_string(n);
    int given = give_name(dir, aside, candidate.c_str());
    if (given != 0 && errno == EOPNOTSUPP)
      given = claim_then_rename(dir, aside, candidate.c_str(), dir_entry);
    if (given == 0) return candidate;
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
  return stat(directory_of(path).c_str(), &st) == 0 && refuses_no_replace_on(st.st_dev);
}

bool refuses_no_replace_on(dev_t dev) {
  if (!any_refusing.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> hold(refusing_lock);
  return refusing.count(dev) > 0;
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
  // another program's entry to be replaced: only for a name nobody else
  // knows, or where nothing better serves.
  if (!free_name(to_dir, to)) {
    errno = EEXIST;
    return -1;
  }
  return renameat(from_dir, from, to_dir, to);
}

int give_name(int dir, const char *from, const char *to, bool *linked, const struct stat *entry) {
  if (linked) *linked = false;
  // A volume known to refuse the flag is not asked again.
  const bool known_refusing = entry && refuses_no_replace_on(entry->st_dev);
  if (!known_refusing) {
    if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return -1;
  }
  struct stat st;
  if (!entry) {
    if (fstatat(dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    entry = &st;
  }
  if (!known_refusing) note_refuses_no_replace(entry->st_dev);
  // A link fails where the name is taken, and the name it came by goes
  // after it.
  if (!S_ISDIR(entry->st_mode)) {
    if (linkat(dir, from, dir, to, 0) == 0) {
      unlinkat(dir, from, 0);
      if (linked) *linked = true;
      return 0;
    }
    if (errno == EEXIST || errno == ENOENT || errno == ENAMETOOLONG) return -1;
  }
  errno = EOPNOTSUPP;
  return -1;
}

bool park(int dir, const char *name, char *aside, name_lock_t *lock) {
  // Where the volume refuses the flag, the look that the name is free
  // leaves no moment to anyone: the random letters are known to nobody.
  return make_at_fresh_name(dir, name, true, aside, lock,
                            [&](int at, const char *last) { return rename_without_replacing(dir, name, at, last); });
}

bool unpark(int dir, const char *aside, const char *name, bool known, const char *what) {
  std::string why = "too long to be put back";
  if (known) {
    if (give_name(dir, aside, name) == 0) return true;
    why = errno == EEXIST       ? "taken meanwhile"
          : errno == EOPNOTSUPP ? "out of reach of a step that replaces nothing"
                                : std::string("out of reach: ") + strerror(errno);
  }
  std::string reach = set_within_reach(dir, aside, name);
  if (!reach.empty()) {
    debug_message("%s: %s was %s: the entry moved aside from it stands at %s\n", what, shown(name).c_str(),
                  why.c_str(), shown(reach.c_str()).c_str());
    return true;
  }
  debug_message("%s: the entry moved aside from %s stays at %s: %s\n", what, shown(name).c_str(),
                shown(aside).c_str(), strerror(errno));
  return false;
}
