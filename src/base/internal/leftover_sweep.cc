// Leftover temporaries removed once a run per directory (leftover_sweep.h).
#include "base/internal/leftover_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>

#include "base/internal/regular_file.h"

namespace {

// When this process began: a temporary under its own number made before
// then was left by an earlier process that had the same number.
const time_t process_start = time(nullptr);

// The directories swept this run.  Past the bound the record starts again,
// so that a run that writes in ever new directories keeps its memory; a
// directory is then at worst swept once more.
constexpr size_t SWEPT_MAX = 1u << 16;
std::mutex swept_lock;
std::set<std::pair<dev_t, ino_t>> swept;

// Whether a temporary made by process pid may be left over: that process
// is gone, or is this one and the file older than it.
bool writer_gone(long pid, pid_t own, const struct stat &st) {
  if (pid <= 0) return false;
  if (pid == own) return st.st_ctime < process_start;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void sweep(const char *dir) {
  DIR *d = opendir(dir);
  if (!d) return;
  const pid_t own = getpid();
  while (dirent *e = readdir(d)) {
    long pid;
    struct stat st;
    if (!names_a_temporary(e->d_name, &pid) || fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || !writer_gone(pid, own, st))
      continue;
    unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

}  // namespace

void sweep_leftovers_beside(const std::string &name) {
  // The directory's name is cut out on the stack.
  char dir[PATH_MAX];
  const void *at = memrchr(name.data(), '/', name.size());
  auto slash = at ? static_cast<size_t>(static_cast<const char *>(at) - name.data()) : 0;
  if (!at) {
    strcpy(dir, ".");
  } else if (slash == 0) {
    strcpy(dir, "/");
  } else {
    if (slash >= sizeof dir) return;
    memcpy(dir, name.data(), slash);
    dir[slash] = '\0';
  }
  int saved = errno;
  struct stat st;
  if (stat(dir, &st) == 0) {
    // A thread mostly writes in the directory it wrote in last.
    thread_local std::pair<dev_t, ino_t> last(0, 0);
    const std::pair<dev_t, ino_t> key(st.st_dev, st.st_ino);
    bool first = false;
    if (key != last) {
      std::lock_guard<std::mutex> hold(swept_lock);
      first = swept.find(key) == swept.end();
      if (first) {
        if (swept.size() >= SWEPT_MAX) swept.clear();
        swept.insert(key);
      }
      last = key;
    }
    if (first) sweep(dir);
  }
  errno = saved;
}
