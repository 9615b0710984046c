// What each volume needs before a rename over a file (rename_order.h).
#include "base/internal/rename_order.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "base/internal/file.h"
#include "base/internal/interrupted_call.h"
#include "base/internal/mount_info.h"
#include "base/internal/name_lock.h"
#include "base/internal/parked_entry.h"

namespace {

constexpr size_t PAGE = 4096;
// A mount table longer than this (some 100,000 mounts) shows no overlay.
constexpr size_t MOST_MOUNTINFO = 16 << 20;

// The text of a file under /proc or /sys, at most about most bytes; empty
// when it cannot be read.
std::string small_file(const char *path, size_t most = PAGE) {
  std::string text;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[PAGE];
  interrupted_calls_t interrupted;
  while (text.size() < most) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (interrupted.again(n)) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// What a volume needs: before a rename over a file, and once a file made
// there, whose copy elsewhere then goes, is written out.
struct verdict_t {
  before_rename_t before = before_rename_t::SYNC;
  bool whole_volume = false;  // the volume's record of what is taken is written out only with it
};

// ext4 names its entry under /proc/fs/ext4 after the block device, which
// /sys/dev/block names by number.  A volume whose entry cannot be read
// (ext2 under a driver of its own, or /proc or /sys not shown to the
// server) shows no journal, and is given the most.
ext4_journal_t ext4_volume_journal(dev_t dev) {
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(dev), minor(dev));
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return {};
  target[n] = '\0';
  const char *name = strrchr(target, '/');
  name = name ? name + 1 : target;
  std::string options = "/proc/fs/ext4/";
  options += name;
  options += "/options";
  return ext4_options_journal(small_file(options.c_str()).c_str());
}

verdict_t look_at_volume(int fd, dev_t dev, int depth);

// What a directory shows of itself and its volume that an overlay shows of
// the directory beneath its own in the upper layer: the kind, owner and
// times (the birth time where both volumes keep one), and the volume's
// size.  Neither the device number (an overlay gives its own) nor, where
// the layers lie on several volumes, the inode number tells.
struct dir_face_t {
  struct statx sx;
  struct statfs fs;
};

bool look_at_dir(int fd, dir_face_t *face) {
  *face = {};
  return statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID, &face->sx) == 0 &&
         fstatfs(fd, &face->fs) == 0;
}

bool same_time(const struct statx_timestamp &a, const struct statx_timestamp &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_face(const dir_face_t &a, const dir_face_t &b) {
  const struct statx &x = a.sx, &y = b.sx;
  return x.stx_mode == y.stx_mode && x.stx_uid == y.stx_uid && x.stx_gid == y.stx_gid &&
         same_time(x.stx_mtime, y.stx_mtime) && same_time(x.stx_ctime, y.stx_ctime) &&
         (!(x.stx_mask & y.stx_mask & STATX_BTIME) || same_time(x.stx_btime, y.stx_btime)) &&
         a.fs.f_bsize == b.fs.f_bsize && a.fs.f_blocks == b.fs.f_blocks && a.fs.f_files == b.fs.f_files;
}

// Whether upper, the directory the overlay mounted with id mount_id names
// its upper layer, is that layer still, and not what another volume mounted
// over that name since (or in the place of the layer's volume, unmounted
// lazily) shows there: the overlay's directory at the top of its mount,
// reached where the mount table puts it, shows the face of the directory
// under that in the upper layer.  The top is looked at before and after, so
// that a change in it meanwhile is not taken for another directory.
bool is_upper_layer(const overlay_dirs_t &dirs, uint64_t mount_id, int upper) {
  if (dirs.mount_point.empty() || dirs.mount_point[0] != '/' || dirs.root.empty() || dirs.root[0] != '/') return false;
  int top = open(dirs.mount_point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  int beneath = openat(upper, dirs.root == "/" ? "." : dirs.root.c_str() + 1, O_PATH | O_DIRECTORY | O_CLOEXEC);
  bool same = false;
  dir_face_t before, layer, after;
  for (int tries = 0; tries < 3 && top >= 0 && beneath >= 0; tries++) {
    if (!look_at_dir(top, &before) || !(before.sx.stx_mask & STATX_MNT_ID) || before.sx.stx_mnt_id != mount_id ||
        !look_at_dir(beneath, &layer) || !look_at_dir(top, &after))
      break;
    if (same_face(before, after)) {
      same = same_face(before, layer);
      break;
    }
  }
  if (top >= 0) close(top);
  if (beneath >= 0) close(beneath);
  return same;
}

// An overlay writes a file's text, and a syncfs, through to its upper
// layer, whose volume's verdict it takes; but a sync_file_range on an
// overlay's file writes nothing (the text is in the file beneath), so
// fdatasync stands for it.  An upper layer that cannot be found and checked
// (named relatively at the mount, not reachable from this process's root
// or mount namespace, such as a container's, not on one volume with its
// work directory, or covered by another volume since the mount) is taken
// to be a volume without a journal.
verdict_t look_at_overlay(int fd, int depth) {
  const verdict_t most{before_rename_t::SYNC, true};
  struct statx sx;
  overlay_dirs_t dirs;
  // Stacked overlays go two deep at most.
  if (depth >= 2 || statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID) ||
      !overlay_dirs_of(small_file("/proc/self/mountinfo", MOST_MOUNTINFO), sx.stx_mnt_id, &dirs) ||
      dirs.upper.empty() || dirs.upper[0] != '/' || dirs.work.empty() || dirs.work[0] != '/')
    return most;
  int upper = open(dirs.upper.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat upper_st, work_st;
  verdict_t verdict = most;
  if (upper >= 0 && fstat(upper, &upper_st) == 0 && stat(dirs.work.c_str(), &work_st) == 0 &&
      S_ISDIR(work_st.st_mode) && work_st.st_dev == upper_st.st_dev && is_upper_layer(dirs, sx.stx_mnt_id, upper))
    verdict = look_at_volume(upper, upper_st.st_dev, depth + 1);
  if (upper >= 0) close(upper);
  if (verdict.before == before_rename_t::WRITE_AND_WAIT) verdict.before = before_rename_t::SYNC;
  return verdict;
}

// ext2, ext3 and ext4 share one magic number.  A volume that cannot be
// looked at is given the most; depth counts the overlays above it.
verdict_t look_at_volume(int fd, dev_t dev, int depth) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return {before_rename_t::SYNC, true};
  switch (fs.f_type) {
    case TMPFS_MAGIC:
      return {before_rename_t::NOTHING, false};
    case XFS_SUPER_MAGIC:
      return {before_rename_t::WRITE_AND_WAIT, false};
    case EXT4_SUPER_MAGIC: {
      ext4_journal_t journal = ext4_volume_journal(dev);
      return {journal.orders_text ? before_rename_t::WRITE_AND_WAIT : before_rename_t::SYNC, !journal.present};
    }
    case OVERLAYFS_SUPER_MAGIC:
      return look_at_overlay(fd, depth);
    default:
      return {before_rename_t::SYNC, false};
  }
}

struct volume_hash_t {
  size_t operator()(const volume_t &v) const { return std::hash<uint64_t>()(v.mount * 31 + v.dev); }
};

// Verdicts kept at most: a server that sees this many volumes come and go
// starts its list again rather than grow it.
constexpr size_t MOST_VOLUMES = 1024;

std::mutex verdicts_lock;
std::unordered_map<volume_t, verdict_t, volume_hash_t> verdicts;  // under verdicts_lock

// The last verdict this thread used: a stream of writes on one volume
// takes no lock.
thread_local volume_t last_volume{};
thread_local verdict_t last_verdict;
thread_local bool have_last = false;

verdict_t verdict_of(int fd, const volume_t &volume) {
  if (have_last && last_volume == volume) return last_verdict;
  verdict_t verdict;
  {
    std::lock_guard<std::mutex> hold(verdicts_lock);
    auto it = verdicts.find(volume);
    if (it != verdicts.end()) {
      verdict = it->second;
    } else {
      verdict = look_at_volume(fd, volume.dev, 0);
      if (verdicts.size() >= MOST_VOLUMES) verdicts.clear();
      verdicts.emplace(volume, verdict);
    }
  }
  last_volume = volume;
  last_verdict = verdict;
  have_last = true;
  return verdict;
}

// Write-outs before a rename on a volume whose renames are unordered share
// it; a rename there and its directory's write-out hold it alone.
std::shared_mutex unordered_renames;

}  // namespace

ext4_journal_t ext4_options_journal(const char *options) {
  // A journal shows as its data mode, and a commit that does not flush the
  // disk's cache as nobarrier: each option stands as a whole line.
  ext4_journal_t journal;
  bool ordered = false, flushes = true;
  for (const char *line = options; *line;) {
    const char *end = strchr(line, '\n');
    size_t n = end ? static_cast<size_t>(end - line) : strlen(line);
    if (n > 5 && memcmp(line, "data=", 5) == 0) journal.present = true;
    if (n == 12 && memcmp(line, "data=ordered", 12) == 0) ordered = true;
    if (n == 9 && memcmp(line, "nobarrier", 9) == 0) flushes = false;
    line += n + (end ? 1 : 0);
  }
  journal.orders_text = ordered && flushes;
  return journal;
}

#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x4000U
#endif

bool look_at_file(int fd, struct stat *st, volume_t *volume) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID_UNIQUE | STATX_MNT_ID, &sx) != 0) {
    if (fstat(fd, st) != 0) return false;
    *volume = {0, st->st_dev};
    return true;
  }
  *st = {};
  st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st->st_ino = sx.stx_ino;
  st->st_mode = sx.stx_mode;
  st->st_nlink = sx.stx_nlink;
  st->st_uid = sx.stx_uid;
  st->st_gid = sx.stx_gid;
  st->st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st->st_size = static_cast<off_t>(sx.stx_size);
  st->st_blksize = sx.stx_blksize;
  st->st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  st->st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  st->st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st->st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  *volume = {sx.stx_mask & (STATX_MNT_ID_UNIQUE | STATX_MNT_ID) ? sx.stx_mnt_id : 0, st->st_dev};
  return true;
}

before_rename_t before_rename(int fd, const volume_t &volume) { return verdict_of(fd, volume).before; }

bool write_out_text(int fd) { return fdatasync(fd) == 0 || errno == EINVAL; }

bool ready_for_rename(int fd, const volume_t &volume) {
  switch (before_rename(fd, volume)) {
    case before_rename_t::NOTHING:
      return true;
    case before_rename_t::WRITE_AND_WAIT:
      return sync_file_range(fd, 0, 0,
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0 ||
             errno == EINVAL;
    case before_rename_t::SYNC:
      return write_out_text(fd);
  }
  return true;
}

bool write_out_allocation(int fd) {
  struct stat st;
  volume_t volume;
  if (!look_at_file(fd, &st, &volume)) return false;
  return !verdict_of(fd, volume).whole_volume || syncfs(fd) == 0;
}

bool renames_unordered(int fd, const volume_t &volume) { return verdict_of(fd, volume).whole_volume; }

bool write_out_for_unordered_rename(int fd) {
  std::shared_lock<std::shared_mutex> hold(unordered_renames);
  return write_out_text(fd);
}

namespace {

// The directory that holds name (taken from dir), opened to be written out;
// -1 with errno set.
int open_directory_of(int dir, const char *name) {
  return openat(dir, directory_of(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Whether the entry at name (taken from dir) is the file made, known by its
// status: the descriptor on it keeps its inode, so no other file has that
// number meanwhile.
bool names_made(int dir, const char *name, const struct stat &made) {
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == made.st_dev && st.st_ino == made.st_ino;
}

// take_back_made's work, with the lock held where the volume needs it;
// write_out: the directory is written out after a removal.
bool take_back(int dir, const char *name, int fd, bool write_out) {
  struct stat made;
  if (fstat(fd, &made) != 0 || !names_made(dir, name, made)) return false;
  // Another program may put its own entry at the name at any moment: the
  // entry there is parked in one step, looked at, and removed only if it
  // is the file made.
  // The parked name is held until it is gone, whichever way it goes.
  char aside[PATH_MAX];
  name_lock_t held;
  if (!park(dir, name, aside, &held)) return false;
  if (names_made(dir, aside, made) && unlinkat(dir, aside, S_ISDIR(made.st_mode) ? AT_REMOVEDIR : 0) == 0) {
    int parent = write_out ? open_directory_of(dir, name) : -1;
    if (parent >= 0) {
      int ignored = fsync(parent);
      (void)ignored;
      close(parent);
    }
    return true;
  }
  // Another's entry, or the directory made with entries put in it since:
  // back to its name, or within reach beside it.
  unpark(dir, aside, name, true, "take-back");
  return false;
}

}  // namespace

bool take_back_made(int dir, const char *name, int fd) {
  struct stat st;
  volume_t volume;
  if (look_at_file(fd, &st, &volume) && !renames_unordered(fd, volume)) return take_back(dir, name, fd, false);
  std::lock_guard<std::shared_mutex> hold(unordered_renames);
  return take_back(dir, name, fd, true);
}

int made_then_written_out(int dir, const char *name, const std::function<int()> &make) {
  std::lock_guard<std::shared_mutex> hold(unordered_renames);
  int fd = make();
  if (fd < 0) return fd;
  struct stat st;
  volume_t volume;
  if ((!look_at_file(fd, &st, &volume) || renames_unordered(fd, volume)) && fsync(fd) != 0 && errno != EINVAL) {
    int err = errno;
    if (name) take_back(dir, name, fd, true);
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool changed_then_written_out(const char *dir, const std::function<bool()> &change, bool *changed, bool look) {
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = changed_then_written_out_at(fd, change, changed, look);
  if (fd >= 0) {
    int err = errno;
    close(fd);
    errno = err;
  }
  return ok;
}

bool changed_then_written_out_at(int dir, const std::function<bool()> &change, bool *changed, bool look) {
  struct stat st;
  volume_t volume;
  if (dir < 0 || (look && (!look_at_file(dir, &st, &volume) || !renames_unordered(dir, volume)))) {
    *changed = change();
    return *changed;
  }
  std::lock_guard<std::shared_mutex> hold(unordered_renames);
  *changed = change();
  return *changed && (fsync(dir) == 0 || errno == EINVAL);
}

int remove_name(const char *path, bool directory) {
  std::string dir = directory_of(path);
  bool removed = false;
  int err = 0;
  changed_then_written_out(dir.c_str(), [&] {
    removed = (directory ? rmdir(path) : unlink(path)) == 0;
    err = errno;
    return removed;
  }, &removed);
  if (removed) return 0;
  errno = err;
  return -1;
}
