// Names held by their makers, told by a lock on their directory
// (name_lock.h).
#include "base/internal/name_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace {

// The directory's descriptor is opened, locked and closed by the plain
// system calls, as file_replace.cc opens its unnamed files: the library's
// wrappers are cancellation points, which cost more in a process with
// threads than the calls themselves, and the server cancels no thread.
int plain_openat(int at, const char *name, int flags) {
  return static_cast<int>(syscall(SYS_openat, at, name, flags, 0));
}

int plain_fcntl(int fd, int command, struct flock *lock) {
  return static_cast<int>(syscall(SYS_fcntl, fd, command, lock));
}

struct flock one_byte(short type, const char *last_part) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = lock_offset(last_part);
  lock.l_len = 1;
  lock.l_pid = 0;  // (asked of an open file description's lock)
  return lock;
}

}  // namespace

int64_t lock_offset(const char *last_part) {
  // Eight bytes at a time, each word mixed in; the length closes the hash.
  const size_t n = strlen(last_part);
  uint64_t h = 0x9e3779b97f4a7c15ull;
  for (size_t at = 0; at < n; at += 8) {
    uint64_t word = 0;
    memcpy(&word, last_part + at, n - at < 8 ? n - at : 8);
    h = (h ^ word) * 0xff51afd7ed558ccdull;
    h ^= h >> 29;
  }
  h ^= n;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return static_cast<int64_t>(h & ((uint64_t{1} << 62) - 1));
}

void name_lock_t::take(int at, const char *path) {
  release();
  at_ = at;
  const char *slash = strrchr(path, '/');
  const char *last = slash ? slash + 1 : path;
  const size_t last_len = strlen(last);
  char dir[PATH_MAX];
  const char *opened = ".";
  if (slash) {
    const size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
    opened = nullptr;
    if (n < sizeof dir) {
      memcpy(dir, path, n);
      dir[n] = '\0';
      opened = dir;
    }
  }
  // A name too long for the system is left to the maker to be refused.
  int fd = opened && last_len < sizeof last_ ? plain_openat(at, opened, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (fd < 0) {
    path_ = path;
    return;
  }
  // A directory opens for reading only, so the lock is a read lock: makers
  // never stand in each other's way, and a sweep's look for a write lock
  // meets any of them.  Where the lock is refused the name goes unheld, as
  // where the directory cannot be opened (name_lock.h); the directory
  // still serves.
  struct flock lock = one_byte(F_RDLCK, last);
  plain_fcntl(fd, F_OFD_SETLK, &lock);
  fd_ = fd;
  memcpy(last_, last, last_len + 1);
}

const char *name_lock_t::beside(const char *path) const {
  if (fd_ < 0) return path;
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void name_lock_t::release() {
  if (fd_ >= 0) syscall(SYS_close, fd_);
  fd_ = -1;
  at_ = AT_FDCWD;
  last_[0] = '\0';
  path_.clear();
}

bool name_held(int dir, const char *last_part) {
  struct flock lock = one_byte(F_WRLCK, last_part);
  return plain_fcntl(dir, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}
