// The appends of one file coordinated among themselves, file by file.
#include "base/internal/append_share.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

struct append_share_t::file_s {
  dev_t dev;
  ino_t ino;
  int sharers = 0;                     // appends joined and not yet left
  int waiting = 0;                     // joiners waiting for a take-back to end
  bool cutting = false;                // a take-back runs: nobody joins meanwhile
  std::vector<append_undo_t> pending;  // take-backs left to the last to leave
};

namespace {

using file_key = std::pair<dev_t, ino_t>;

// Never destroyed: a worker the end gave up on may still append while the
// process ends.  shares_lock guards the table and every file_s in it, and
// is never held across a call that touches a file.
std::mutex &shares_lock = *new std::mutex;
std::condition_variable &cut_over = *new std::condition_variable;  // a take-back ended
std::map<file_key, append_share_t::file_s> &files = *new std::map<file_key, append_share_t::file_s>;

// Removes f from the table once nobody uses it.  Under shares_lock.
void forget_if_unused(append_share_t::file_s *f) {
  if (f->sharers == 0 && f->waiting == 0 && !f->cutting && f->pending.empty())
    files.erase(file_key{f->dev, f->ino});
}

// Does the take-backs of the file (dev, ino), with no other append of it
// under way.  The latest bytes go first: each cut may leave an earlier
// append's bytes ending the file, and a file made by an append is removed
// only once every cut is made.
void undo_all(std::vector<append_undo_t> &undos, dev_t dev, ino_t ino) {
  std::stable_sort(undos.begin(), undos.end(),
                   [](const append_undo_t &a, const append_undo_t &b) { return a.end > b.end; });
  int saved = errno;
  for (append_undo_t &u : undos) {
    // Nothing can be done about a failure here: each append has reported
    // the one that brought it here.
    struct stat st;
    bool known = u.fd >= 0 ? fstat(u.fd, &st) == 0
                           : stat(u.path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
    if (known && u.first >= 0 && st.st_size == u.end &&
        (u.fd >= 0 ? ftruncate(u.fd, u.first) : truncate(u.path.c_str(), u.first)) == 0)
      st.st_size = u.first;
    if (known && u.created && st.st_size == 0) {
      // Only the file itself: a symbolic link it was made through stays.
      struct stat named;
      if (lstat(u.path.c_str(), &named) == 0 && named.st_dev == dev && named.st_ino == ino)
        unlink(u.path.c_str());
    }
    if (u.fd >= 0) close(u.fd);
  }
  errno = saved;
}

}  // namespace

bool append_share_t::join(int fd) {
  leave();
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  {
    std::unique_lock<std::mutex> lock(shares_lock);
    file_s &f = files.try_emplace(file_key{st.st_dev, st.st_ino}).first->second;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.waiting++;
    cut_over.wait(lock, [&f] { return !f.cutting; });
    f.waiting--;
    f.sharers++;
    file_ = &f;
  }
  // A take-back that ran between the opening and the joining may have
  // removed the file it made: bytes added now would be lost with it.
  int err = fstat(fd, &st) != 0 ? errno : st.st_nlink == 0 ? ESTALE : 0;
  if (err) {
    leave();
    errno = err;
    return false;
  }
  return true;
}

void append_share_t::leave() { leave(append_undo_t{}); }

void append_share_t::leave(append_undo_t undo) {
  bool work = undo.first >= 0 || undo.created;
  file_s *f = std::exchange(file_, nullptr);
  if (!work || !f) {
    if (undo.fd >= 0) close(undo.fd);
    if (!f) return;
  }
  std::vector<append_undo_t> todo;
  {
    std::lock_guard<std::mutex> lock(shares_lock);
    f->sharers--;
    if (work) f->pending.push_back(std::move(undo));
    if (f->sharers == 0 && !f->pending.empty()) {
      todo.swap(f->pending);
      f->cutting = true;
    } else {
      forget_if_unused(f);
    }
  }
  if (todo.empty()) return;
  // Nobody joins while the file is cut, and nobody can leave (nobody else
  // has joined), so f stays in the table.
  undo_all(todo, f->dev, f->ino);
  {
    std::lock_guard<std::mutex> lock(shares_lock);
    f->cutting = false;
    forget_if_unused(f);
  }
  cut_over.notify_all();
}
