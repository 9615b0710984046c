// A file's whole new text put in place by exchanging names (file_replace.h).
#include "base/internal/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "base/internal/regular_file.h"

namespace {

// Text a replacement written in place keeps in memory before it begins
// writing over the old bytes; a longer one streams in as it comes.
constexpr size_t HELD_MAX = 64u << 20;

// Random letters after "<name>.tmp.<pid>." in a temporary's name: 2^72
// names, which nobody guesses while the name exists.
constexpr size_t RANDOM_LETTERS = 12;

// The name a write through path reaches, in *out: symbolic links followed
// to their last target, which need not exist yet.  False with ELOOP when
// the chain is longer than the 40 links that opening the name would
// follow.  Other failures are left for the open to report.
bool final_name(const char *path, std::string *out) {
  std::string name = path;
  for (int hops = 0;; hops++) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == 40) {
      errno = ELOOP;
      return false;
    }
    char link[PATH_MAX];
    ssize_t n = readlink(name.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link) break;
    std::string to(link, static_cast<size_t>(n));
    size_t slash = name.rfind('/');
    name = to[0] == '/' || slash == std::string::npos ? to : name.substr(0, slash + 1) + to;
  }
  *out = std::move(name);
  return true;
}

std::string directory_of(const std::string &name) {
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// Writes twelve letters, digits, '-' or '_' from the system's random
// source, which nothing that sees earlier names can predict, at out.
void random_letters(char *out) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  unsigned char bytes[RANDOM_LETTERS * 3 / 4];
  ssize_t got;
  do {
    got = getrandom(bytes, sizeof bytes, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof bytes)) {
    std::random_device device;  // a kernel without getrandom
    for (unsigned char &b : bytes) b = static_cast<unsigned char>(device());
  }
  // Four letters of six bits from each three bytes.
  for (size_t i = 0; i < sizeof bytes; i += 3) {
    unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    *out++ = letters[v >> 18];
    *out++ = letters[v >> 12 & 63];
    *out++ = letters[v >> 6 & 63];
    *out++ = letters[v & 63];
  }
}

// "<name>.tmp.<pid>.<random letters>": a name for a temporary of name.
// The process number tells a later sweep whether the writer still runs.
std::string temporary_name(const std::string &name) {
  char tail[32 + RANDOM_LETTERS];
  char *end = tail + 32;
  *--end = '.';
  for (auto pid = static_cast<unsigned>(getpid()); pid > 0; pid /= 10) *--end = static_cast<char>('0' + pid % 10);
  end -= 5;
  memcpy(end, ".tmp.", 5);
  random_letters(tail + 32);
  std::string out;
  out.reserve(name.size() + static_cast<size_t>(tail + sizeof tail - end));
  out.append(name).append(end, tail + sizeof tail);
  return out;
}

// The server's umask, read once: a new file gets the bits an ordinary
// creating open would give it.  (umask() cannot be read without setting
// it, which other threads would see.)
mode_t process_umask() {
  static const mode_t mask = [] {
    mode_t m = 022;
    if (FILE *f = fopen("/proc/self/status", "re")) {
      char line[256];
      while (fgets(line, sizeof line, f))
        if (strncmp(line, "Umask:", 6) == 0) m = static_cast<mode_t>(strtoul(line + 6, nullptr, 8));
      fclose(f);
    }
    return m;
  }();
  return mask;
}

// Failures of making a name beside the file that mean the name cannot be
// replaced: the file is then written in place.
bool cannot_replace_by_name(int err) {
  return err == EACCES || err == EPERM || err == ENAMETOOLONG || err == EBUSY || err == EXDEV;
}

// Failures of making a temporary for want of an inode or of quota, which
// a write in place may not need.
bool no_room_for_temporary(int err) { return err == ENOSPC || err == EDQUOT; }

// Gives the unnamed file fd the name name; EEXIST when it is taken.
int link_unnamed(int fd, const char *name) {
  if (linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return -1;
  // Without the capability that linking a descriptor needs, its entry
  // under /proc links the same file.
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
}

// When this process began: a temporary under its own number made before
// then was left by an earlier process that had the same number.
const time_t process_start = time(nullptr);

// Removes the temporaries that killed writers left for name in dir: those
// named by a process that no longer runs, still without permission bits
// (a temporary gets its mode only at the exchange).  The file systems that
// need named temporaries have at most the one of the last kill per file.
void sweep_leftovers(const std::string &dir, const std::string &name) {
  std::string base = name.substr(name.rfind('/') + 1) + ".tmp.";
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    if (strncmp(e->d_name, base.c_str(), base.size()) != 0) continue;
    char *end;
    const char *digits = e->d_name + base.size();
    long pid = strtol(digits, &end, 10);
    if (end == digits || *end != '.' || strlen(end + 1) != RANDOM_LETTERS || pid <= 0) continue;
    bool mine = pid == getpid();
    if (!mine && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
    std::string left = dir + "/" + e->d_name;
    struct stat st;
    if (lstat(left.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0 &&
        (!mine || st.st_ctime < process_start))
      unlink(left.c_str());
  }
  closedir(d);
}

// Whether the volume under fd shows room to write n bytes over that file
// in place: 0 or ENOSPC.  Blocks the file holds are written over where
// they lie, so only the rest needs room; a copy-on-write volume writes
// every block anew and frees the old ones only afterwards, so it must show
// room for the whole text twice over.
int room_to_overwrite(int fd, off_t n) {
  struct statfs fs;
  struct stat st;
  if (fstatfs(fd, &fs) != 0 || fstat(fd, &st) != 0) return errno;
  bool copy_on_write = fs.f_type == BTRFS_SUPER_MAGIC || fs.f_type == 0x2fc12fc1 /* zfs */ ||
                       fs.f_type == 0xca451a4e /* bcachefs */;
  off_t need = copy_on_write ? 2 * n : n - static_cast<off_t>(st.st_blocks) * 512;
  auto room = static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_bsize);
  return need > 0 && static_cast<unsigned long long>(need) > room ? ENOSPC : 0;
}

}  // namespace

file_replace_t::~file_replace_t() { remove_temporary(); }

void file_replace_t::show() {
  if (hidden_) show_to_opens(dev_, ino_);
  hidden_ = false;
}

void file_replace_t::remove_temporary() {
  errno_keeper keep;
  show();
  // A name that no longer holds this write's file is someone else's.
  if (!name_.empty() && is_ours(name_.c_str())) unlink(name_.c_str());
  name_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool file_replace_t::open(const char *path, mode_t mode) {
  if (!final_name(path, &target_)) return false;
  // An existing file is opened first, as an ordinary write would open it:
  // what that refuses (no write permission, a directory, a FIFO) is
  // refused here too, and its status says what the new file keeps.
  int fd = open_regular_file(target_.c_str(), O_WRONLY);
  if (fd >= 0) {
    have_old_ = fstat(fd, &old_) == 0;
    errno_keeper keep;
    close(fd);
    if (!have_old_) return false;
    hard_linked_ = old_.st_nlink > 1 && !replace_linked_;
  } else if (errno != ENOENT) {
    return false;
  }
  mode_ = have_old_ ? old_.st_mode & 07777 : mode & ~process_umask() & 0777;
  if (make_temporary()) return true;
  remove_temporary();
  if (!cannot_replace_by_name(errno) && !no_room_for_temporary(errno)) return false;
  in_place_ = direct_.open(target_.c_str(), mode);
  return in_place_;
}

// Where the file system makes unnamed files the temporary has no name at
// all; elsewhere a random one, and no permission bits until the exchange,
// so that other users cannot open it; the server's own opens and renames
// for LPC code refuse it, and what else moves names is found by the
// exchange's checks.
bool file_replace_t::make_temporary() {
  std::string dir = directory_of(target_);
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode_ & 0777);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    sweep_leftovers(dir, target_);
    for (int tries = 0; fd_ < 0; tries++) {
      std::string name = temporary_name(target_);
      fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
      if (fd_ >= 0) name_ = name;
      else if (errno != EEXIST || tries == 100) return false;
    }
  }
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  set_mode_ = (st.st_mode & 07777) != mode_;
  if (!name_.empty()) {
    // The server may open anything, whatever the mode: LPC code that
    // lists the directory must still not reach the file through it.
    hide_from_opens(dev_, ino_);
    hidden_ = true;
  }
  if (!have_old_) return true;
  // The owner now, the mode at the exchange: changing the owner may clear
  // the set-id bits of the mode.  Where the server may not give the file
  // away, it keeps what it can.
  if ((st.st_uid != old_.st_uid || st.st_gid != old_.st_gid) && fchown(fd_, old_.st_uid, old_.st_gid) != 0) {
    int ignored = fchown(fd_, static_cast<uid_t>(-1), old_.st_gid);
    (void)ignored;
  }
  return true;
}

bool file_replace_t::is_ours(const char *name) const {
  struct stat st;
  return lstat(name, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

int file_replace_t::fd() const { return in_place_ ? direct_.fd() : fd_; }

bool file_replace_t::write(const void *data, size_t n) {
  bool ok = in_place_ ? write_in_place(data, n) : write_all(fd_, data, n, -1);
  if (ok) size_ += static_cast<off_t>(n);
  return ok;
}

// Keeps the text until commit, up to the bound; past it, what is kept and
// what follows go in at once, after the same check of room.
bool file_replace_t::write_in_place(const void *data, size_t n) {
  if (!streaming_ && held_.size() + n <= HELD_MAX) {
    held_.append(static_cast<const char *>(data), n);
    return true;
  }
  if (!streaming_) {
    if (int err = room_to_overwrite(direct_.fd(), static_cast<off_t>(held_.size() + n))) {
      errno = err;
      return false;
    }
    streaming_ = true;
    if (!direct_.write(held_.data(), held_.size())) return false;
    std::string().swap(held_);
  }
  return direct_.write(data, n);
}

bool file_replace_t::commit_in_place() {
  in_place_ = false;
  if (streaming_) return direct_.commit(size_);
  if (int err = room_to_overwrite(direct_.fd(), size_)) {
    errno = err;
    return false;
  }
  if (int err = direct_.write_whole(held_.data(), held_.size(), size_)) {
    errno = err;
    return false;
  }
  return true;
}

bool file_replace_t::commit() {
  if (in_place_) return commit_in_place();
  if (hard_linked_) {
    bool ok = copy_into_place();
    remove_temporary();
    return ok;
  }
  if (set_mode_ && fchmod(fd_, mode_) != 0) return false;
  if (put_in_place()) {
    remove_temporary();
    return true;
  }
  int err = errno;
  bool copy = have_old_ && cannot_replace_by_name(err) && copy_into_place();
  if (!copy) errno = err;
  remove_temporary();
  return copy;
}

// Names the temporary (when it has no name yet) and exchanges it with the
// file.  A new file takes its name at once.
bool file_replace_t::put_in_place() {
  if (name_.empty()) {
    if (!have_old_) {
      if (link_unnamed(fd_, target_.c_str()) == 0) return true;
      // Made meanwhile by another writer: replaced as any other file.
      if (errno != EEXIST) return false;
    }
    std::string name;
    for (int tries = 0;; tries++) {
      name = temporary_name(target_);
      if (link_unnamed(fd_, name.c_str()) == 0) break;
      if (errno != EEXIST || tries == 100) return false;
    }
    name_ = name;
  }
  return exchange_into_place(name_);
}

bool file_replace_t::exchange_into_place(const std::string &name) {
  // The file's name must hold this write's file right after the exchange.
  // A temporary that had its name all along must also hold all of it and
  // nothing added right before; one named just now by a random name
  // cannot have been written through it meanwhile.
  struct stat st;
  if (hidden_ &&
      (lstat(name.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_ || st.st_size != size_)) {
    errno = EAGAIN;
    return false;
  }
  if (renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
    show();
    // (A plain rename over an existing file makes ext4 write the new text
    // out at once, which costs ten times the rest of a small write.)
    if (is_ours(target_.c_str())) {
      // The old text now lies under the temporary's name.
      unlink(name.c_str());
      name_.clear();
      return true;
    }
    // Something took the temporary's name before the exchange: it goes
    // back where it came from, and the file is as it was.
    int ignored = renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE);
    (void)ignored;
    errno = EAGAIN;
    return false;
  }
  // No exchange on this file system, or no file to exchange with.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOENT) return false;
  if (rename(name.c_str(), target_.c_str()) != 0) return false;
  show();
  name_.clear();
  if (is_ours(target_.c_str())) return true;
  errno = EAGAIN;
  return false;
}

// The text of the temporary file written over the file itself, which then
// keeps its inode and every name, once the volume shows room for it.
bool file_replace_t::copy_into_place() {
  if (lseek(fd_, 0, SEEK_SET) != 0) return false;
  file_rewrite_t out;
  if (!out.open(target_.c_str())) return false;
  int err = room_to_overwrite(out.fd(), size_);
  if (!err) err = out.reserve(size_);
  if (err) {
    errno = err;
    return false;
  }
  off_t copied = 0;
  bool ok = read_blocks(fd_, size_, [&](const char *p, size_t n) {
    copied += static_cast<off_t>(n);
    return out.write(p, n);
  });
  if (ok && copied != size_) {
    errno = EIO;
    ok = false;
  }
  return ok && out.commit(size_);
}

int file_replace_t::write_whole(const void *data, size_t n) {
  if (in_place_ && held_.empty() && !streaming_) {
    // The text is all here: nothing need be kept.
    in_place_ = false;
    size_ = static_cast<off_t>(n);
    if (int err = room_to_overwrite(direct_.fd(), size_)) return err;
    return direct_.write_whole(data, n, size_);
  }
  if (!write(data, n) || !commit()) return errno;
  return 0;
}
