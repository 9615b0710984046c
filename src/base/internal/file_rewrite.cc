// New text for a file that keeps the old text until the new one stands.
#include "base/internal/file_rewrite.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/internal/regular_file.h"
#include "base/internal/interrupted_call.h"
#include "base/internal/rename_order.h"

namespace {

constexpr size_t BLOCK = 65536;  // bytes per read of a copy

}  // namespace

bool write_all(int fd, const void *data, size_t n, off_t at, const std::function<void(ssize_t put)> &after) {
  const char *p = static_cast<const char *>(data);
  interrupted_calls_t interrupted;
  while (n > 0) {
    ssize_t put = at < 0 ? ::write(fd, p, n) : pwrite(fd, p, n, at);
    if (interrupted.again(put)) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    if (after) after(put);
    p += put;
    n -= static_cast<size_t>(put);
    if (at >= 0) at += put;
  }
  return true;
}

namespace {

// Opens path for writing with flags, creating it with mode when missing.
// *created tells whether this call made the file: only such a file is
// removed again.
int open_or_create(const char *path, int flags, mode_t mode, bool *created) {
  *created = false;
  int fd = open_regular_file(path, flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = open_regular_file(path, flags | O_CREAT | O_EXCL, mode);
  if (fd >= 0) {
    *created = true;
  } else if (errno == EEXIST) {
    // Made meanwhile by someone else, or a link to a missing file, which
    // is created through the link as an ordinary open would (and on
    // failure left empty: removing the name would remove the link).
    fd = open_regular_file(path, flags);
    if (fd < 0 && errno == ENOENT) fd = open_regular_file(path, flags | O_CREAT, mode);
  }
  return fd;
}

}  // namespace

// ---- In place ----

// Every way out of commit() leaves no descriptor, so a committed file is
// never put back.
file_rewrite_t::~file_rewrite_t() { put_back(); }

void file_rewrite_t::put_back() {
  errno_keeper keep;
  if (fd_ < 0) return;
  // Nothing can be done about a failure here: the caller reports the one
  // that brought it here.  A file nothing was done to is left alone, its
  // times included.
  if (created_) {
    take_back_made(AT_FDCWD, path_.c_str(), fd_);
  } else if (touched_) {
    int ignored = ftruncate(fd_, old_size_);
    (void)ignored;
  }
  close(fd_);
  fd_ = -1;
}

bool file_rewrite_t::open(const char *path, mode_t mode) {
  path_ = path;
  fd_ = open_or_create(path, O_WRONLY, mode, &created_);
  return opened();
}

bool file_rewrite_t::open_checked(const char *path, const struct stat *checked, mode_t mode) {
  path_ = path;
  if (checked) {
    created_ = false;
    fd_ = open_same_file(path, O_WRONLY | O_NOFOLLOW, checked->st_dev, checked->st_ino);
  } else {
    fd_ = open_or_create(path, O_WRONLY | O_NOFOLLOW, mode, &created_);
  }
  return opened();
}

// The status of the file just opened (fd_ < 0: the open failed).
bool file_rewrite_t::opened() {
  if (fd_ < 0) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    put_back();
    return false;
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  old_size_ = st.st_size;
  pos_ = 0;
  return true;
}

int file_rewrite_t::reserve(off_t end) {
  if (end <= old_size_) return 0;
  touched_ = true;
  if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, old_size_, end - old_size_) == 0) return 0;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  // ext2, ext3, FUSE and older NFS keep no room aside: the file grows to
  // end with zeros that the text then overwrites.  Nothing is read, so a
  // descriptor open only for writing will do.
  static const char zeros[BLOCK] = {};
  for (off_t at = old_size_; at < end; at += BLOCK) {
    size_t n = static_cast<size_t>(std::min<off_t>(end - at, BLOCK));
    if (!write_all(fd_, zeros, n, at)) return errno;
  }
  return 0;
}

bool file_rewrite_t::write(const void *data, size_t n) {
  touched_ = true;
  if (!write_all(fd_, data, n, pos_)) return false;
  pos_ += static_cast<off_t>(n);
  return true;
}

bool file_rewrite_t::commit(off_t end) {
  if (ftruncate(fd_, end) != 0) {
    put_back();
    return false;
  }
  // Once the text is on the disk a close reports no failed write.
  if (keep_on_disk_) return leave_as_is();
  int fd = fd_;
  fd_ = -1;
  // A file made here is held past its close, for a take-back: no other
  // file can then take its inode's number.
  fd_closer_t made{created_ ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1};
  if (close(fd) != 0) {
    // A write that only the close reports: put back by name, as long as
    // the name still holds the file written.
    errno_keeper keep;
    if (created_) {
      if (made.fd >= 0) take_back_made(AT_FDCWD, path_.c_str(), made.fd);
    } else {
      fd_closer_t again{open_same_file(path_.c_str(), O_WRONLY, dev_, ino_)};
      int ignored = again.fd >= 0 ? ftruncate(again.fd, old_size_) : -1;
      (void)ignored;
    }
    return false;
  }
  return true;
}

bool file_rewrite_t::leave_as_is() {
  if (fd_ < 0) return true;
  bool ok = !keep_on_disk_ || (write_out_text(fd_) && write_out_allocation(fd_));
  errno_keeper keep;
  // A file made here that fails so goes again: the write leaves no name.
  if (!ok && created_) take_back_made(AT_FDCWD, path_.c_str(), fd_);
  close(fd_);
  fd_ = -1;
  return ok;
}

int file_rewrite_t::write_whole(const void *data, size_t n, off_t end) {
  if (end < 0) end = pos_ + static_cast<off_t>(n);
  if (int err = reserve(end)) return err;
  if (!write(data, n) || !commit(end)) return errno;
  return 0;
}

// ---- At the end ----

file_append_t::~file_append_t() {
  if (fd_ < 0) return;
  errno_keeper keep;
  take_back();
}

bool file_append_t::open(const char *path, mode_t mode) {
  path_ = path;
  for (int tries = 0;; tries++) {
    uint64_t removals = append_share_t::removals_so_far();
    fd_ = open_or_create(path, O_WRONLY | O_APPEND, mode, &created_);
    if (fd_ < 0) return false;
    if (share_.join(fd_, removals)) return true;
    // ESTALE: the file opened was removed meanwhile by the take-back of an
    // append that had made it; the name is opened (made) again.
    int err = errno;
    close(fd_);
    fd_ = -1;
    errno = err;
    if (err != ESTALE || tries == 3) return false;
  }
}

int file_append_t::reserve(size_t n) {
  struct stat st;
  if (n == 0) return 0;
  if (fstat(fd_, &st) != 0) return errno;
  if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, st.st_size, static_cast<off_t>(n)) == 0) return 0;
  return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
}

bool file_append_t::write(const void *data, size_t n) {
  return write_all(fd_, data, n, -1, [this](ssize_t put) {
    // O_APPEND leaves the offset just past the bytes that went in.
    off_t end = lseek(fd_, 0, SEEK_CUR);
    if (first_ < 0) first_ = end - put;
    if (end - put != end_ && end_ >= 0) interleaved_ = true;
    end_ = end;
    written_ += put;
  });
}

bool file_append_t::commit() {
  if (close(std::exchange(fd_, -1)) != 0) {
    errno_keeper keep;
    take_back();
    return false;
  }
  share_.leave();
  return true;
}

// Leaves the file to the other appends, with this append's bytes to cut
// where they began, when they still end the file and none of another
// writer lie between them, and a file it made to remove when left empty.
// A descriptor still open goes.
void file_append_t::take_back() {
  append_undo_t undo;
  undo.fd = std::exchange(fd_, -1);
  undo.path = path_;
  if (written_ > 0 && !interleaved_) {
    undo.first = first_;
    undo.end = end_;
  }
  undo.created = created_;
  share_.leave(std::move(undo));
}

int file_append_t::write_whole(const void *data, size_t n) {
  if (int err = reserve(n)) {
    take_back();
    return err;
  }
  if (!write(data, n)) {
    int err = errno;
    take_back();
    return err;
  }
  return commit() ? 0 : errno;
}

bool read_blocks(int fd, off_t size, const block_sink_fn &put) {
  char block[BLOCK];
  interrupted_calls_t interrupted;
  while (size > 0) {
    ssize_t got = read(fd, block, static_cast<size_t>(std::min<off_t>(size, BLOCK)));
    if (interrupted.again(got)) continue;
    if (got < 0) return false;
    if (got == 0) break;
    size -= got;
    if (!put(block, static_cast<size_t>(got))) return false;
  }
  return true;
}

bool same_file(const char *a, const char *b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
