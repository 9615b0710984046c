// Leftover temporaries cleared: once a run per directory written in, and
// as listings and removals meet them (leftover_sweep.h).
#include "base/internal/leftover_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>
#include <tuple>
#include <string>
#include <utility>

#include "base/internal/file.h"
#include "base/internal/name_lock.h"
#include "base/internal/parked_entry.h"
#include "base/internal/regular_file.h"
#include "base/internal/temporary_name.h"

namespace {

// The directories swept this run, by device, inode and birth where the
// volume keeps one (a directory made this run may take the inode of one
// removed, and is another directory).  Past the bound the record starts
// again, so that a run that writes in ever new directories keeps its
// memory; a directory is then at worst swept once more.
constexpr size_t SWEPT_MAX = 1u << 16;
std::mutex swept_lock;
std::set<std::tuple<dev_t, ino_t, int64_t>> swept;

// Names the server has moved this run, counted.
std::atomic<unsigned long> names_moved{0};

// The directory a thread replaced a file in last, by its name and the
// file's device, while no name has moved since: a thread mostly writes in
// the directory it wrote in last, which is then known swept without a look.
// (Plain data, so that a thread reaches its own without a guard.)
struct last_swept_t {
  bool known;
  dev_t dev;
  unsigned long moves;
  size_t len;          // the directory's name's bytes
  char dir[PATH_MAX];  // (not ended)
};
thread_local last_swept_t last_swept;

// What a killed server left at the name (a last part) in the directory
// dir, open as fd, of the kind given, whose status is st: a checked
// temporary goes, and so does a directory it was making while it is
// empty; an entry it had parked, or such a directory holding entries, goes
// back to its name (parked_entry.h).
leftover_t clear_leftover(const char *dir, int fd, const char *name, shaped_name_t kind, const struct stat &st) {
  if (kind == shaped_name_t::CHECKED) {
    if (!S_ISDIR(st.st_mode)) {
      return (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && unlinkat(fd, name, 0) == 0 ? leftover_t::FILE_REMOVED
                                                                                        : leftover_t::KEPT;
    }
    if (unlinkat(fd, name, AT_REMOVEDIR) == 0) return leftover_t::DIRECTORY_REMOVED;
    if (errno != ENOTEMPTY && errno != EEXIST) return leftover_t::KEPT;
  }
  std::string real;
  const bool known = made_from(name, kind, &real);
  std::string prefix = strcmp(dir, ".") == 0 ? std::string() : std::string(dir);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  return unpark(AT_FDCWD, (prefix + name).c_str(), (prefix + real).c_str(), known, "leftover sweep")
             ? leftover_t::PUT_BACK
             : leftover_t::KEPT;
}

// Clears what killed makers left in the directory dir: the names of the
// server's shapes that no lock holds (name_lock.h).  Whether any went.
bool sweep(const char *dir) {
  DIR *d = opendir(dir);
  if (!d) return false;
  bool cleared = false;
  while (dirent *e = readdir(d))
    if (clear_leftover_at(dir, dirfd(d), e->d_name) != leftover_t::KEPT) cleared = true;
  closedir(d);
  return cleared;
}

// The slow path of sweep_leftovers_beside: dir looked at, swept if it is
// new, and kept as the thread's last one.
__attribute__((noinline)) void look_at_directory(const char *dir, size_t len, const struct stat *file,
                                                 unsigned long moves) {
  int saved = errno;
  struct statx sx;
  bool first = false;
  if (statx(AT_FDCWD, dir, 0, STATX_INO | STATX_BTIME, &sx) == 0) {  // (a name the system took fits last_swept)
    const int64_t born = sx.stx_mask & STATX_BTIME ? sx.stx_btime.tv_sec * 1000000000LL + sx.stx_btime.tv_nsec : 0;
    const std::tuple<dev_t, ino_t, int64_t> key(makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, born);
    {
      std::lock_guard<std::mutex> hold(swept_lock);
      first = swept.find(key) == swept.end();
      if (first) {
        if (swept.size() >= SWEPT_MAX) swept.clear();
        swept.insert(key);
      }
    }
    if (first) sweep(dir);
    if (file) {
      last_swept_t &last = last_swept;
      last.known = true;
      last.dev = file->st_dev;
      last.moves = moves;
      last.len = len;
      memcpy(last.dir, dir, len);
    }
  }
  errno = saved;
}

}  // namespace

void sweep_leftovers_beside(const char *dir, size_t len, const struct stat *file) {
  const last_swept_t &last = last_swept;
  const unsigned long moves = names_moved.load(std::memory_order_acquire);
  if (file && last.known && last.dev == file->st_dev && last.moves == moves && last.len == len &&
      memcmp(last.dir, dir, len) == 0)
    return;
  look_at_directory(dir, len, file, moves);
}

leftover_t clear_leftover_at(const char *dir, int fd, const char *name) {
  long pid;
  struct stat st;
  if (!names_a_temporary(name, &pid)) return leftover_t::KEPT;
  const shaped_name_t kind = kind_of_shaped_name(name, pid);
  if (kind == shaped_name_t::OTHER || name_held(fd, name) || fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return leftover_t::KEPT;
  return clear_leftover(dir, fd, name, kind, st);
}

leftover_t clear_leftover_named(const char *path) {
  const int saved = errno;
  const std::string dir = directory_of(path);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    errno = saved;
    return leftover_t::KEPT;
  }
  const char *slash = strrchr(path, '/');
  const leftover_t cleared = clear_leftover_at(dir.c_str(), fd, slash ? slash + 1 : path);
  close(fd);
  errno = saved;
  return cleared;
}

void list_clearing_leftovers(DIR *d, const char *dir, const std::function<void()> &begin,
                             const std::function<bool(const char *)> &take) {
  for (int reading = 0, cleared = 1; cleared && reading < 3; reading++) {
    if (reading > 0) rewinddir(d);
    begin();
    cleared = 0;
    while (dirent *e = readdir(d)) {
      if (clear_leftover_at(dir, dirfd(d), e->d_name) != leftover_t::KEPT)
        cleared = 1;
      else if (!take(e->d_name))
        break;
    }
  }
}

bool sweep_directory(const char *dir) {
  const int saved = errno;
  const bool cleared = sweep(dir);
  errno = saved;
  return cleared;
}

void note_name_moved() { names_moved.fetch_add(1, std::memory_order_release); }

void write_check_letters(long pid, const char *random, char *out) {
  static_assert(TEMPORARY_LETTERS_IN_NAME - CHECK_LETTERS == sizeof(uint64_t), "random letters fill a word");
  uint64_t h;
  memcpy(&h, random, sizeof h);
  h ^= static_cast<uint64_t>(pid) * 0x9e3779b97f4a7c15ull;
  // The bits mixed through the whole word.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  for (size_t i = 0; i < CHECK_LETTERS; i++, h >>= 6) out[i] = TEMPORARY_LETTERS[h & 63];
}
