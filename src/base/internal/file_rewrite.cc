// New text for a file that keeps the old text until the new one stands.
#include "base/internal/file_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/internal/regular_file.h"

namespace {

constexpr size_t BLOCK = 65536;  // bytes per read of a copy

// Keeps errno across clean-up calls that may set it.
struct errno_keeper {
  int saved = errno;
  ~errno_keeper() { errno = saved; }
};

}  // namespace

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
    unlink(path_.c_str());
  } else if (touched_) {
    int ignored = ftruncate(fd_, old_size_);
    (void)ignored;
  }
  close(fd_);
  fd_ = -1;
}

bool file_rewrite_t::open(const char *path, bool append, mode_t mode) {
  path_ = path;
  append_ = append;
  int flags = O_WRONLY | (append ? O_APPEND : 0);
  // An existing file is never created over; a missing one is created here
  // and nowhere else, so that only a file this call made is removed again.
  fd_ = open_regular_file(path, flags);
  if (fd_ < 0 && errno == ENOENT) {
    fd_ = open_regular_file(path, flags | O_CREAT | O_EXCL, mode);
    if (fd_ >= 0) {
      created_ = true;
    } else if (errno == EEXIST) {
      // Made meanwhile by someone else, or a link to a missing file, which
      // is created through the link as an ordinary open would (and on
      // failure left empty: removing the name would remove the link).
      fd_ = open_regular_file(path, flags);
      if (fd_ < 0 && errno == ENOENT) fd_ = open_regular_file(path, flags | O_CREAT, mode);
    }
  }
  if (fd_ < 0) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    put_back();
    return false;
  }
  old_size_ = st.st_size;
  pos_ = append ? old_size_ : 0;
  return true;
}

bool file_rewrite_t::open_temporary(const char *path) {
  path_ = std::string(path) + ".XXXXXX";
  append_ = false;
  fd_ = mkostemp(&path_[0], O_CLOEXEC);
  if (fd_ < 0) return false;
  created_ = true;
  old_size_ = pos_ = 0;
  return true;
}

int file_rewrite_t::reserve(off_t end) {
  if (end <= old_size_) return 0;
  touched_ = true;
  if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, old_size_, end - old_size_) == 0) return 0;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  if (int err = posix_fallocate(fd_, old_size_, end - old_size_)) return err;
  if (append_) {
    // The file now ends at end: the text goes where the old end was.
    if (fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_APPEND) != 0) return errno;
    append_ = false;
    pos_ = old_size_;
  }
  return 0;
}

bool file_rewrite_t::write(const void *data, size_t n) {
  touched_ = true;
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t put = append_ ? ::write(fd_, p, n) : pwrite(fd_, p, n, pos_);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    p += put;
    n -= static_cast<size_t>(put);
    pos_ += put;
  }
  return true;
}

bool file_rewrite_t::commit(off_t end) {
  if (!append_ && ftruncate(fd_, end) != 0) {
    put_back();
    return false;
  }
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    // A write that only the close reports: put back by name.
    errno_keeper keep;
    int ignored = created_ ? unlink(path_.c_str()) : truncate(path_.c_str(), old_size_);
    (void)ignored;
    return false;
  }
  return true;
}

int file_rewrite_t::write_whole(const void *data, size_t n, off_t end) {
  if (end < 0) end = pos_ + static_cast<off_t>(n);
  if (int err = reserve(end)) return err;
  if (!write(data, n) || !commit(end)) return errno;
  return 0;
}

bool read_blocks(int fd, off_t size, const block_sink_fn &put) {
  char block[BLOCK];
  while (size > 0) {
    ssize_t got = read(fd, block, static_cast<size_t>(std::min<off_t>(size, BLOCK)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    size -= got;
    if (!put(block, static_cast<size_t>(got))) return false;
  }
  return true;
}

bool staged_rewrite_t::open(const char *path, mode_t mode) {
  if (!target_.open(path, false, mode)) return false;
  if (target_.old_size() == 0) {
    into_ = &target_;
    return true;
  }
  if (!temporary_.open_temporary(path)) return false;
  into_ = &temporary_;
  return true;
}

bool staged_rewrite_t::write(const void *data, size_t n) {
  if (!into_->write(data, n)) return false;
  size_ += static_cast<off_t>(n);
  return true;
}

bool staged_rewrite_t::commit() {
  if (into_ == &target_) return target_.commit(size_);
  if (int err = target_.reserve(size_)) {
    errno = err;
    return false;
  }
  if (lseek(temporary_.fd(), 0, SEEK_SET) != 0) return false;
  off_t copied = 0;
  bool ok = read_blocks(temporary_.fd(), size_, [&](const char *p, size_t n) {
    copied += static_cast<off_t>(n);
    return target_.write(p, n);
  });
  if (ok && copied != size_) {
    errno = EIO;
    ok = false;
  }
  return ok && target_.commit(size_);
}
