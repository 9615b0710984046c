// A file's whole new text put in place by a rename (file_replace.h).
#include "base/internal/file_replace.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/internal/file_metadata.h"
#include "base/internal/in_place_turn.h"
#include "base/internal/leftover_sweep.h"
#include "base/internal/parked_entry.h"
#include "base/internal/regular_file.h"
#include "base/internal/rename_order.h"
#include "base/internal/temporary_name.h"

namespace {

// Text a replacement written in place keeps in memory before it begins
// writing over the old bytes; a longer one streams in as it comes.
constexpr size_t HELD_MAX = 64u << 20;
// Bytes of held text written at a time: a writer that gives way to a later
// one does so between them.
constexpr size_t HELD_BLOCK = 64u << 10;

// The name a write through path reaches, in *out: symbolic links followed
// to their last target, which need not exist yet.  False with ELOOP when
// the chain is longer than the 40 links that opening the name would
// follow.  Other failures are left for the open to report.
bool final_name(const char *path, std::string *out) {
  std::string &name = *out;
  name = path;
  for (int hops = 0;; hops++) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == 40) {
      name.clear();
      errno = ELOOP;
      return false;
    }
    char link[PATH_MAX];
    ssize_t n = readlink(name.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link) break;
    // A relative target is taken from the link's own directory.
    size_t slash = link[0] == '/' ? std::string::npos : name.rfind('/');
    name.replace(slash == std::string::npos ? 0 : slash + 1, std::string::npos, link, static_cast<size_t>(n));
  }
  return true;
}

// Writes the name of the directory that holds name at dir, which holds
// PATH_MAX bytes, and gives its length; 0 when it does not fit.
size_t cut_directory(const std::string &name, char *dir) {
  const void *at = memrchr(name.data(), '/', name.size());
  if (!at || at == name.data()) {
    memcpy(dir, at ? "/" : ".", 2);
    return 1;
  }
  auto n = static_cast<size_t>(static_cast<const char *>(at) - name.data());
  if (n >= PATH_MAX) return 0;
  memcpy(dir, name.data(), n);
  dir[n] = '\0';
  return n;
}

// The unnamed file is opened and closed by the plain system calls: the
// library's open and close are cancellation points, whose bookkeeping in a
// process with threads costs more than the rest of a small replacement's
// own work, and the server cancels no thread.
int plain_open(const char *name, int flags, mode_t mode) {
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, name, flags, mode));
}
void plain_close(int fd) { syscall(SYS_close, fd); }

// Opens an unnamed file in the directory dir, as open(2) with O_TMPFILE
// would.
int open_unnamed_in(const char *dir, mode_t mode) {
  return plain_open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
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

// Gives the unnamed file fd the name name (taken from dir, or AT_FDCWD);
// EEXIST when it is taken.
int link_unnamed(int fd, int dir, const char *name) {
  if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return -1;
  // Without the capability that linking a descriptor needs, its entry
  // under /proc links the same file.
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW);
}

// Whether another file shares any block of the file open on fd; also when
// the file system cannot tell.
bool shares_blocks(int fd) {
  constexpr __u32 EXTENTS = 32;
  alignas(fiemap) char buffer[sizeof(fiemap) + EXTENTS * sizeof(fiemap_extent)];
  auto *map = reinterpret_cast<fiemap *>(buffer);
  __u64 from = 0;
  for (;;) {
    memset(buffer, 0, sizeof buffer);
    map->fm_start = from;
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = EXTENTS;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) return true;
    if (map->fm_mapped_extents == 0) return false;
    for (__u32 i = 0; i < map->fm_mapped_extents; i++) {
      const fiemap_extent &e = map->fm_extents[i];
      if (e.fe_flags & FIEMAP_EXTENT_SHARED) return true;
      if (e.fe_flags & FIEMAP_EXTENT_LAST) return false;
      from = e.fe_logical + e.fe_length;
    }
  }
}

// Whether the volume is known to write the file open on fd over where its
// blocks lie, by the type of the file system the file itself is on, which
// sees through nothing: ext2/3/4 and tmpfs are; xfs is for a file that
// shares no block.  Any other (btrfs, zfs, an overlay or FUSE whatever lies
// under it, a network volume) may write every block anew, and is taken to.
bool writes_in_place(int fd, const struct statfs &fs) {
  switch (fs.f_type) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case TMPFS_MAGIC:
      return true;
    case XFS_SUPER_MAGIC:
      return !shares_blocks(fd);
    default:
      return false;
  }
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
  off_t need = writes_in_place(fd, fs) ? n - static_cast<off_t>(st.st_blocks) * 512 : 2 * n;
  auto room = static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_bsize);
  return need > 0 && static_cast<unsigned long long>(need) > room ? ENOSPC : 0;
}

// Gives the file open on out the first size bytes of the file open on
// from, by sharing its blocks (FICLONE): the volume needs no room for the
// text, and refusing changes nothing.  0, or the error number.
int clone_text(int out, int from, off_t size) {
  struct stat st;
  if (fstat(out, &st) != 0) return errno;
  // A partly used last block may be shared only at the end of the file it
  // goes to: for a longer file the text is padded with a hole to a whole
  // block (a multiple of any block size), and the file cut after.  A kill
  // between the two leaves the new text, the hole and the old text past
  // it: no call both shares blocks and shortens a file, and cutting first
  // would lose the old text's end before the new text stood.
  constexpr off_t WHOLE = 65536;
  if (st.st_size > size && size % WHOLE != 0 && ftruncate(from, (size / WHOLE + 1) * WHOLE) != 0) return errno;
  if (ioctl(out, FICLONE, from) != 0) return errno;
  if (fstat(out, &st) != 0) return errno;
  if (st.st_size != size && ftruncate(out, size) != 0) return errno;
  return 0;
}

// Gives the file open in out the whole text, size bytes, that text hands
// to a receiver in blocks (from the start at each call), once the volume
// shows room for it, in the file's turn, which the caller holds
// (in_place_turn.h) and which this ends when the text stands.  Between
// blocks a writer gives way to a later one.  False with errno set, the turn
// still held: the caller puts the file back within it, then ends it, so
// that the next writer's text is not cut back to the old length.
bool write_over(file_rewrite_t &out, in_place_turn_t &turn, off_t size,
                const std::function<bool(const block_sink_fn &)> &text) {
  for (;;) {
    int err = room_to_overwrite(out.fd(), size);
    if (!err) err = out.reserve(size);
    if (err) {
      errno = err;
      return false;
    }
    out.seek(0);
    bool gave_way = false;
    bool ok = text([&](const char *p, size_t n) {
      if (turn.should_give_way()) {
        gave_way = true;
        return false;
      }
      return out.write(p, n);
    });
    if (!gave_way) {
      ok = ok && out.commit(size);
      if (ok) turn.end(true);
      return ok;
    }
    if (turn.give_way()) return out.leave_as_is();
  }
}

}  // namespace

file_replace_t::~file_replace_t() { remove_temporary(); }

void file_replace_t::show() {
  if (hidden_) show_to_opens(dev_, ino_);
  hidden_ = false;
}

void file_replace_t::remove_temporary() {
  if (fd_ < 0 && name_.empty() && !hidden_ && name_lock_.opened() < 0) return;  // removed already
  errno_keeper keep;
  show();
  // A name that no longer holds this write's file is someone else's.
  if (!name_.empty() && is_ours(name_lock_.dir(), name_lock_.last())) unlinkat(name_lock_.dir(), name_lock_.last(), 0);
  name_.clear();
  name_lock_.release();
  if (fd_ >= 0) plain_close(fd_);
  fd_ = -1;
}

bool file_replace_t::open(const char *path, mode_t mode) {
  // An existing file must be one an ordinary write could open: what that
  // refuses (no write permission, a directory, a FIFO) is refused here
  // too, and its status says what the new file keeps.  Most names are no
  // symbolic link: that status is also the test for one, and only a
  // link's chain is walked name by name.
  bool exists = writable_regular_file(path, &old_, false);
  int err = errno;
  if (exists || err != ELOOP) {
    target_ = path;
  } else if (replace_link_) {
    // The link itself is replaced: its text is kept for the spare.
    char text[PATH_MAX];
    ssize_t n = readlink(path, text, sizeof text);
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= sizeof text) {
      errno = ENAMETOOLONG;
      return false;
    }
    link_text_.assign(text, static_cast<size_t>(n));
    target_ = path;
    over_link_ = true;
    err = ENOENT;
  } else {
    if (!final_name(path, &target_)) return false;
    exists = writable_regular_file(target_.c_str(), &old_, true);
    err = errno;
  }
  if (exists) {
    have_old_ = true;
    hard_linked_ = old_.st_nlink > 1 && !replace_linked_;
  } else if (err != ENOENT) {
    errno = err;
    return false;
  }
  mode_ = have_old_ ? old_.st_mode & 07777 : mode & ~process_umask() & 0777;
  // The directory's name is cut out on the stack.
  char dir[PATH_MAX];
  const size_t dir_len = cut_directory(target_, dir);
  if (dir_len == 0) {  // (the look at the file's status refused such a name already)
    errno = ENAMETOOLONG;
    return false;
  }
  sweep_leftovers_beside(dir, dir_len, have_old_ ? &old_ : nullptr);
  if (make_temporary(dir)) return true;
  remove_temporary();
  // A link is replaced by name or not at all.
  if (over_link_ || (!cannot_replace_by_name(errno) && !no_room_for_temporary(errno))) return false;
  if (keep_on_disk_) direct_.keep_on_disk();
  in_place_ = direct_.open_checked(target_.c_str(), have_old_ ? &old_ : nullptr, mode);
  return in_place_;
}

// Where the file system makes unnamed files the temporary has no name at
// all; elsewhere a random one, and no permission bits until the rename,
// so that other users cannot open it; the server's own opens and renames
// for LPC code refuse it, and what else moves names is found by the
// rename's checks.  dir: the file's directory.
bool file_replace_t::make_temporary(const char *dir) {
  std::optional<making_hidden_file_t> making;  // until the named file is hidden below
  fd_ = open_unnamed_in(dir, mode_ & 0777);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    making.emplace();
    char name[PATH_MAX];
    if (!make_at_fresh_name(AT_FDCWD, target_, false, name, &name_lock_, [this](int at, const char *n) {
          fd_ = ::openat(at, n, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
          return fd_ >= 0 ? 0 : -1;
        }))
      return false;
    name_ = name;
  }
  struct stat st;
  volume_t volume;
  if (fd_ < 0 || !look_at_file(fd_, &st, &volume)) return false;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  mount_ = volume.mount;
  if (!name_.empty()) {
    // The server may open anything, whatever the mode: LPC code that
    // lists the directory must still not reach the file through it.
    hide_from_opens(dev_, ino_);
    hidden_ = true;
  }
  if (have_old_) {
    // The owner now, the mode at the rename: changing the owner may clear
    // the set-id bits of the mode.  Where the server may not give the file
    // away, it keeps what it can, and the mode keeps what a write by the
    // server would have left.
    uid_t uid = st.st_uid;
    gid_t gid = st.st_gid;
    if (uid != old_.st_uid || gid != old_.st_gid) {
      if (fchown(fd_, old_.st_uid, old_.st_gid) == 0) {
        uid = old_.st_uid;
        gid = old_.st_gid;
      } else if (fchown(fd_, static_cast<uid_t>(-1), old_.st_gid) == 0) {
        gid = old_.st_gid;
      }
    }
    if (mode_ & (S_ISUID | S_ISGID)) mode_ = mode_kept_by_write(old_, uid, gid);
  }
  set_mode_ = (st.st_mode & 07777) != mode_;
  return true;
}

// A volume that knows its files by their names gives a link another inode
// number than the file's descriptor shows: what the name holds just after
// the link is then held open, for a take-back, where its size and last
// change of text are this write's.
void file_replace_t::note_made_by_link() {
  errno_keeper keep;
  int fd = ::openat(name_lock_.dir(), name_lock_.beside(target_.c_str()), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat named, own;
  if (fd >= 0 && fstat(fd, &named) == 0 && !(named.st_dev == dev_ && named.st_ino == ino_) &&
      fstat(fd_, &own) == 0 && S_ISREG(named.st_mode) && named.st_size == own.st_size &&
      named.st_mtim.tv_sec == own.st_mtim.tv_sec && named.st_mtim.tv_nsec == own.st_mtim.tv_nsec) {
    made_at_.fd = fd;
  } else if (fd >= 0) {
    close(fd);
  }
}

bool file_replace_t::is_ours(int dir, const char *name) const {
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

// The temporary's name, held by name_lock_, must also hold all of this
// write's text and nothing added where it was named all along (a name
// given just now holds only the write's own file).
bool file_replace_t::holds_whole_write() const {
  struct stat st;
  return fstatat(name_lock_.dir(), name_lock_.last(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev_ &&
         st.st_ino == ino_ && (!hidden_ || st.st_size == size_);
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
    // The text is not kept: the turn is held, without giving way, until
    // commit.
    if (!turn_.take(direct_.fd(), false)) return false;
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
  if (!streaming_) return write_held(held_.data(), held_.size());
  bool ok = direct_.commit(size_);
  turn_.end(ok);
  return ok;
}

// The whole text, all in memory, written over the file in place.
bool file_replace_t::write_held(const void *data, size_t n) {
  if (!turn_.take(direct_.fd(), true)) return false;
  const char *text = static_cast<const char *>(data);
  return write_over(direct_, turn_, static_cast<off_t>(n), [&](const block_sink_fn &put) {
    for (size_t at = 0; at < n; at += HELD_BLOCK)
      if (!put(text + at, std::min(n - at, HELD_BLOCK))) return false;
    return true;
  });
}

bool file_replace_t::commit() {
  if (over_link_) return commit_over_link();
  renamed_ = made_ = false;
  // A file made in place is closed by its own commit: a second descriptor
  // holds it for a take-back after its name's write-out.
  fd_closer_t made_in_place{in_place_ && keep_on_disk_ && direct_.created() ? fcntl(direct_.fd(), F_DUPFD_CLOEXEC, 0)
                                                                            : -1};
  bool ok = put_text();
  // Text written in place went to the disk through its own descriptor; a
  // name given to the file, by the rename or as a file made, is written
  // out here.
  if (ok && keep_on_disk_ && (renamed_ || !have_old_)) {
    int err = write_out_name();
    if (err) {
      errno = err;
      ok = false;
    }
  }
  // A free name this write made goes again when its write-out failed: the
  // write fails leaving no name of its own.  A file it replaced has lost
  // its old text to the rename, and keeps the new.
  if (!ok && (made_ || made_in_place.fd >= 0)) {
    errno_keeper keep;
    take_back_made(AT_FDCWD, target_.c_str(), made_ ? (made_at_.fd >= 0 ? made_at_.fd : fd_) : made_in_place.fd);
  }
  remove_temporary();
  return ok;
}

// The text given to the file by whichever road the write took.
// The temporary stays open (commit removes it).
bool file_replace_t::put_text() {
  if (in_place_) return commit_in_place();
  if (hard_linked_) return copy_into_place();
  if (set_mode_ && fchmod(fd_, mode_) != 0) return false;
  // Attributes are copied once the mode is set: a file without permission
  // bits takes no user attributes, and setting an ACL sets the group's
  // bits.  A file whose attributes cannot all be carried over keeps them
  // by taking its text in place.
  if (have_old_ && copy_extended_attributes(target_.c_str(), fd_) != 0) return copy_into_place();
  if (put_in_place()) return true;
  int err = errno;
  bool copy = have_old_ && cannot_replace_by_name(err) && copy_into_place();
  if (!copy) errno = err;
  return copy;
}

// Names the temporary (when it has no name yet) and renames it over the
// file.  A new file takes its name at once.
bool file_replace_t::put_in_place() {
  const volume_t volume{mount_, dev_};
  // The text goes to the disk before the name: for a file whose old text
  // is removed next (a move, a compression), and for one renamed over
  // another, where a journal commit between the rename and the end of the
  // text's writing would leave the file its new length of nothing
  // (rename_order.h says what each volume is given).  A new file has no
  // old text to lose.  Where renames are unordered the file renamed over
  // another is written out once it has a name (rename_into_place), and an
  // unnamed new file as it takes its name, before any other write-out
  // there can carry that name: its inode may be a freed file's, whose text
  // the disk would otherwise show under the new name (rename_order.h).
  const bool unordered = renames_unordered(fd_, volume);
  const bool made_unnamed = unordered && !have_old_ && name_.empty();
  if (!made_unnamed && (keep_on_disk_ ? (!unordered || !have_old_) && !write_out_text(fd_)
                                      : have_old_ && !unordered && !ready_for_rename(fd_, volume)))
    return false;
  if (!name_.empty()) return rename_into_place(false, unordered);
  if (!have_old_) {
    // A write-out that fails takes the name back (made_then_written_out),
    // which closes the descriptor it is given: a second one on the file.
    // The second descriptor is taken before the name, which then needs no
    // taking back should there be none.
    bool linked = false;
    auto link = [this, &linked, made_unnamed] {
      int fd = made_unnamed ? fcntl(fd_, F_DUPFD_CLOEXEC, 0) : fd_;
      if (fd < 0) return fd;
      linked = link_unnamed(fd_, AT_FDCWD, target_.c_str()) == 0;
      if (linked) return fd;
      if (made_unnamed) {
        errno_keeper keep;
        plain_close(fd);
      }
      return -1;
    };
    int fd = made_unnamed ? made_then_written_out(AT_FDCWD, target_.c_str(), link) : link();
    if (fd >= 0) {
      if (made_unnamed) plain_close(fd);
      renamed_ = made_ = true;
      return true;
    }
    if (linked) return false;
    // Made meanwhile by another writer: replaced as any other file.
    if (errno != EEXIST || (!keep_on_disk_ && !unordered && !ready_for_rename(fd_, volume)))
      return false;
  }
  // The name given for the rename lasts only for this call, which takes
  // it away again whatever happens; its lock, and the directory open for
  // it, last until the commit ends.
  char name[PATH_MAX];
  if (!make_at_fresh_name(AT_FDCWD, target_, false, name, &name_lock_,
                          [this](int at, const char *n) { return link_unnamed(fd_, at, n); }))
    return false;
  if (rename_into_place(true, unordered)) return true;
  errno_keeper keep;
  if (is_ours(name_lock_.dir(), name_lock_.last())) unlinkat(name_lock_.dir(), name_lock_.last(), 0);
  return false;
}

bool file_replace_t::rename_into_place(bool named_now, bool unordered) {
  // Where renames are unordered (rename_order.h) the file, named by now,
  // is written out with that name, and the directory right after the
  // rename: a cut leaves the old file under the name or this one, never a
  // later file that took the old one's inode.
  if (unordered && !write_out_for_unordered_rename(fd_)) return false;
  // The temporary's name must hold this write's file right before the
  // rename; one that had its name all along must also hold all of it and
  // nothing added.  A name given just now holds it without a look: its
  // random letters are known to nobody, LPC code may not touch a name of
  // its shape, and whoever else may move names in the directory could as
  // well replace the file's own.  After the rename nothing is checked: the
  // name then holds this file until a later writer's rename, which wins as
  // the later write should.
  if (!named_now && !holds_whole_write()) {
    errno = EAGAIN;
    return false;
  }
  // A plain rename over the file, which takes the old text away in the
  // same step, once the new text is written as the volume needs
  // (put_in_place): a power cut leaves the old text or the new (an
  // exchange and a removal of the old file was neither, and lost both).  A
  // directory put at the name meanwhile makes the rename fail with EISDIR,
  // moving nothing; anything else found there (a link, a FIFO) holds no
  // text, and goes.  Where the directory's write-out after it fails, the
  // new text stands and the write fails.
  //
  // A file that stood nowhere when the write began takes a free name
  // where it is still free, which a failure then takes back; one found
  // there meanwhile (another writer's) is replaced.  On a volume that
  // refuses the flag it is linked there (give_name), which replaces
  // nothing another program puts there; only where the volume links
  // nothing does a look that the name is free stand in.
  //
  // Both names are taken from the directory the lock holds open; the
  // temporary is this write's own regular file, which give_name need not
  // look at.
  const int dir = name_lock_.dir();
  const char *from = name_lock_.last(), *to = name_lock_.beside(target_.c_str());
  struct stat own = {};
  own.st_dev = dev_;
  own.st_ino = ino_;
  own.st_mode = S_IFREG;
  bool made = false;
  auto rename_over = [&] {
    if (!have_old_) {
      bool linked;
      made = give_name(dir, from, to, &linked, &own) == 0;
      if (!made && errno == EOPNOTSUPP) made = rename_without_replacing(dir, from, dir, to) == 0;
      if (linked) note_made_by_link();
      if (made || errno != EEXIST) return made;
    }
    return ::renameat(dir, from, dir, to) == 0;
  };
  bool renamed = false, ok;
  if (unordered) {
    ok = changed_then_directory_written_out(rename_over, &renamed);
  } else {
    ok = renamed = rename_over();
  }
  if (!renamed) return false;
  show();
  name_.clear();  // (its lock stays, for the directory's write-out)
  renamed_ = true;
  made_ = made;
  return ok;
}

bool file_replace_t::commit_over_link() {
  char dir[PATH_MAX];
  cut_directory(target_, dir);  // (open() looked at its length)
  bool ok = (!set_mode_ || fchmod(fd_, mode_) == 0) && rename_over_link(dir, renames_unordered(fd_, {mount_, dev_}));
  remove_temporary();
  return ok;
}

// The new file given a temporary name and renamed over the link, once its
// text, its name there and the volume's record of its inode are on disk,
// so that the check a boot runs after a cut keeps it under the link's
// name; the rename's own write-out then ends the move.  dir: the name's
// directory.  False with errno set: the link, or where only the write-out
// after the rename failed, its spare, is at the name.
bool file_replace_t::rename_over_link(const char *dir, bool unordered) {
  // The text before the name, or where renames are unordered right after
  // it, as for a rename over a file (put_in_place, rename_into_place).
  if (!unordered && !write_out_text(fd_)) return false;
  if (name_.empty()) {
    char name[PATH_MAX];
    if (!make_at_fresh_name(AT_FDCWD, target_, false, name, &name_lock_,
                            [this](int at, const char *n) { return link_unnamed(fd_, at, n); }))
      return false;
    name_ = name;  // (taken away again by remove_temporary unless renamed)
  }
  if (unordered && !write_out_for_unordered_rename(fd_)) return false;
  // The spare is made before the volume is written out, which writes its
  // inode out with the new file's: a spare renamed back over the new file
  // needs no whole volume's write-out of its own.
  char spare[PATH_MAX];
  name_lock_t spare_held;  // (let go once the spare is gone)
  if (!make_at_fresh_name(AT_FDCWD, target_, false, spare, &spare_held,
                          [this](int at, const char *n) { return symlinkat(link_text_.c_str(), at, n); }))
    return false;
  bool ok = write_out_allocation(fd_), renamed = false;
  // A temporary named all along must still hold all of this write's file
  // (rename_into_place).
  if (ok && hidden_ && !holds_whole_write()) {
    errno = EAGAIN;
    ok = false;
  }
  // Where renames are unordered the rename frees the link's inode, and the
  // directory is written out with it (rename_order.h); elsewhere the
  // directory's write-out puts the name on disk.
  auto rename_over = [&] {
    return ::renameat(name_lock_.dir(), name_lock_.last(), name_lock_.dir(), name_lock_.beside(target_.c_str())) == 0;
  };
  if (ok && unordered) {
    ok = changed_then_directory_written_out(rename_over, &renamed);
  } else if (ok && (ok = renamed = rename_over())) {
    if (int err = write_out_name()) {
      errno = err;
      ok = false;
    }
  }
  errno_keeper keep;
  if (renamed) {
    show();
    name_.clear();
  }
  // The spare goes back where the rename was made and its write-out failed.
  if (ok || !renamed || !put_link_back(spare, dir)) remove_name(spare);
  return ok;
}

// The spare renamed back over this write's file, while the name still
// holds it, and the directory written out (a failure there is the
// caller's to report): false when it was not renamed.
bool file_replace_t::put_link_back(const char *spare, const char *dir) {
  bool back = false;
  changed_then_written_out(
      dir, [&] { return is_ours(AT_FDCWD, target_.c_str()) && ::rename(spare, target_.c_str()) == 0; }, &back, false);
  return back;
}

// The directory's record of the file's name written out (its fsync), with
// the volume's record of the file's inode where that is written out only
// with the whole volume (rename_order.h).  0, or the error number.
int file_replace_t::write_out_name() const {
  const int held = name_lock_.opened();
  int fd = held;
  if (fd < 0) {
    char dir[PATH_MAX];
    if (cut_directory(target_, dir) == 0) return ENAMETOOLONG;
    fd = plain_open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return errno;
  }
  // The volume first: the directory's fsync after it flushes the disk's
  // cache over all it wrote.
  int err = write_out_allocation(fd) && (fsync(fd) == 0 || errno == EINVAL) ? 0 : errno;
  if (fd != held) plain_close(fd);
  return err;
}

// change (a rename in the file's directory) made, and the directory
// written out right after it as changed_then_written_out does: through
// the directory the name lock holds open, else opened by its name.
bool file_replace_t::changed_then_directory_written_out(const std::function<bool()> &change, bool *changed) const {
  if (name_lock_.opened() >= 0) return changed_then_written_out_at(name_lock_.opened(), change, changed, false);
  char dir[PATH_MAX];
  cut_directory(target_, dir);  // (open() looked at its length)
  return changed_then_written_out(dir, change, changed, false);
}

// The text of the temporary file given to the file itself, which then
// keeps its inode and every name.  The name is opened again, and must hold
// the very file that open() looked at: a link or another file put there
// meanwhile fails the write, and nothing else is written.
bool file_replace_t::copy_into_place() {
  bool ok = false;
  {
    file_rewrite_t out;  // a failure puts the file back within the turn
    if (keep_on_disk_) out.keep_on_disk();
    if (out.open_checked(target_.c_str(), &old_) && turn_.take(out.fd(), true)) ok = give_text(out);
  }
  turn_.end(false);  // (ended already, unless the text failed to go in)
  return ok;
}

// The temporary's blocks shared with the file open in out where the volume
// allows it, else its text copied over the file once the volume shows room
// for it.
bool file_replace_t::give_text(file_rewrite_t &out) {
  int err = clone_text(out.fd(), fd_, size_);
  if (!err) {
    bool ok = out.leave_as_is();
    turn_.end(true);
    return ok;
  }
  // Refused for want of room: a copy would need more.
  if (no_room_for_temporary(err)) {
    errno = err;
    return false;
  }
  return write_over(out, turn_, size_, [&](const block_sink_fn &put) {
    if (lseek(fd_, 0, SEEK_SET) != 0) return false;
    off_t copied = 0;
    bool ok = read_blocks(fd_, size_, [&](const char *p, size_t n) {
      copied += static_cast<off_t>(n);
      return put(p, n);
    });
    if (ok && copied != size_) {
      errno = EIO;
      ok = false;
    }
    return ok;
  });
}

int file_replace_t::write_whole(const void *data, size_t n) {
  if (in_place_ && held_.empty() && !streaming_ && !keep_on_disk_) {
    // The text is all here: nothing need be kept.
    in_place_ = false;
    size_ = static_cast<off_t>(n);
    return write_held(data, n) ? 0 : errno;
  }
  if (!write(data, n) || !commit()) return errno;
  return 0;
}
