// The appends of one file coordinated among themselves, file by file.
#include "base/internal/append_share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "base/internal/regular_file.h"
#include "base/internal/rename_order.h"

struct append_share_t::file_s {
  dev_t dev = 0;
  ino_t ino = 0;
  int sharers = 0;                     // appends joined and not yet left
  int waiting = 0;                     // joiners waiting for a take-back to end
  bool cutting = false;                // a take-back runs: nobody joins meanwhile
  std::vector<append_undo_t> pending;  // take-backs left to the last to leave
};

namespace {

// Never destroyed: a worker the end gave up on may still append while the
// process ends.  shares_lock guards everything below, and is never held
// across a call that touches a file.
std::mutex &shares_lock = *new std::mutex;
std::condition_variable &cut_over = *new std::condition_variable;  // a take-back ended
// A record for each file that appends share now, and records no longer in
// use kept for the next file: as many as files were appended to at one
// time, so a few, searched in turn.  An append allocates nothing.
std::vector<append_share_t::file_s *> &files = *new std::vector<append_share_t::file_s *>;
// Names that take-backs have removed, so far: read without the lock
// before a file is opened, raised under it.
std::atomic<uint64_t> removals{0};

bool unused(const append_share_t::file_s *f) {
  return f->sharers == 0 && f->waiting == 0 && !f->cutting && f->pending.empty();
}

// The record of the file (dev, ino), made or taken over from a file no
// longer in use when there is none.  Under shares_lock.
append_share_t::file_s *file_of(dev_t dev, ino_t ino) {
  append_share_t::file_s *free = nullptr;
  for (append_share_t::file_s *f : files) {
    if (f->dev == dev && f->ino == ino) return f;
    if (!free && unused(f)) free = f;
  }
  if (!free) {
    free = new append_share_t::file_s;
    files.push_back(free);
  }
  free->dev = dev;
  free->ino = ino;
  return free;
}

// Does the take-backs of the file (dev, ino), with no other append of it
// under way; whether a name was removed.  The latest bytes go first: each
// cut may leave an earlier append's bytes ending the file, and a file made
// by an append is removed only once every cut is made.
bool undo_all(std::vector<append_undo_t> &undos, dev_t dev, ino_t ino) {
  bool removed = false;
  std::stable_sort(undos.begin(), undos.end(),
                   [](const append_undo_t &a, const append_undo_t &b) { return a.end > b.end; });
  int saved = errno;
  for (append_undo_t &u : undos) {
    // Nothing can be done about a failure here: each append has reported
    // the one that brought it here.  A descriptor closed already is opened
    // again by name, and only while the name still reaches the file.
    if (u.fd < 0) u.fd = open_same_file(u.path.c_str(), O_WRONLY, dev, ino);
    struct stat st;
    bool known = u.fd >= 0 && fstat(u.fd, &st) == 0;
    if (known && u.first >= 0 && st.st_size == u.end && ftruncate(u.fd, u.first) == 0) st.st_size = u.first;
    if (known && u.created && st.st_size == 0) {
      // Only the file itself: a symbolic link it was made through stays,
      // and so does whatever another program puts at the name.  Its inode,
      // freed, may go to the next file made: the directory is written out
      // with the removal where the volume needs that (rename_order.h).
      if (take_back_made(AT_FDCWD, u.path.c_str(), u.fd)) removed = true;
    }
    if (u.fd >= 0) close(u.fd);
  }
  errno = saved;
  return removed;
}

// Leaves f, with undo (or none) to do now or to leave to the last.
void settle(append_share_t::file_s *f, append_undo_t *undo) {
  std::vector<append_undo_t> todo;
  {
    std::lock_guard<std::mutex> lock(shares_lock);
    f->sharers--;
    if (undo) f->pending.push_back(std::move(*undo));
    if (f->sharers == 0 && !f->pending.empty()) {
      todo.swap(f->pending);
      f->cutting = true;
    }
  }
  if (todo.empty()) return;
  // Nobody joins while the file is cut, and nobody can leave (nobody else
  // has joined), so f stays this file's record.
  bool removed = undo_all(todo, f->dev, f->ino);
  {
    std::lock_guard<std::mutex> lock(shares_lock);
    // Counted before anyone joins again: a joiner that opened the file
    // before it lost its name sees the count move.
    if (removed) removals++;
    f->cutting = false;
  }
  cut_over.notify_all();
}

}  // namespace

uint64_t append_share_t::removals_so_far() { return removals.load(); }

bool append_share_t::join(int fd, uint64_t removals_before) {
  leave();
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  bool removed_since;
  {
    std::unique_lock<std::mutex> lock(shares_lock);
    file_s *f = file_of(st.st_dev, st.st_ino);
    f->waiting++;
    cut_over.wait(lock, [f] { return !f->cutting; });
    f->waiting--;
    f->sharers++;
    file_ = f;
    removed_since = removals != removals_before;
  }
  // A take-back that ran between the opening and the joining may have
  // removed the file it made, which this opening reached: bytes added now
  // would be lost with it.
  if (removed_since) {
    int err = fstat(fd, &st) != 0 ? errno : st.st_nlink == 0 ? ESTALE : 0;
    if (err) {
      leave();
      errno = err;
      return false;
    }
  }
  return true;
}

void append_share_t::leave() {
  file_s *f = std::exchange(file_, nullptr);
  if (f) settle(f, nullptr);
}

void append_share_t::leave(append_undo_t undo) {
  file_s *f = std::exchange(file_, nullptr);
  bool work = undo.first >= 0 || undo.created;
  if ((!work || !f) && undo.fd >= 0) close(undo.fd);
  if (f) settle(f, work ? &undo : nullptr);
}
