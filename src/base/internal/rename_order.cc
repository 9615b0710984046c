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
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/internal/interrupted_call.h"

namespace {

// The text of a small file under /proc, at most PAGE bytes; empty when it
// cannot be read.
std::string small_file(const char *path) {
  constexpr size_t PAGE = 4096;
  std::string text;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[PAGE];
  interrupted_calls_t interrupted;
  while (text.size() < PAGE) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (interrupted.again(n)) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// ext4 names its entry under /proc/fs/ext4 after the block device, which
// /sys/dev/block names by number.
bool ext4_volume_orders_text(dev_t dev) {
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(dev), minor(dev));
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const char *name = strrchr(target, '/');
  name = name ? name + 1 : target;
  std::string options = "/proc/fs/ext4/";
  options += name;
  options += "/options";
  return ext4_options_order_text(small_file(options.c_str()).c_str());
}

before_rename_t look_at_volume(int fd, dev_t dev) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return before_rename_t::SYNC;
  switch (fs.f_type) {
    case TMPFS_MAGIC:
    case BTRFS_SUPER_MAGIC:
      return before_rename_t::NOTHING;
    case XFS_SUPER_MAGIC:
      return before_rename_t::WRITE_AND_WAIT;
    case EXT4_SUPER_MAGIC:
      return ext4_volume_orders_text(dev) ? before_rename_t::NOTHING : before_rename_t::SYNC;
    default:
      return before_rename_t::SYNC;
  }
}

std::mutex verdicts_lock;
std::unordered_map<dev_t, before_rename_t> verdicts;  // under verdicts_lock

// The last verdict this thread used: a stream of writes on one volume
// takes no lock.
thread_local dev_t last_dev = 0;
thread_local before_rename_t last_verdict = before_rename_t::SYNC;
thread_local bool have_last = false;

}  // namespace

bool ext4_options_order_text(const char *options) {
  // A journal shows as its data mode; noauto_da_alloc shows as itself, so
  // the two words must both stand as whole lines.
  bool ordered = false, allocates = false;
  for (const char *line = options; *line;) {
    const char *end = strchr(line, '\n');
    size_t n = end ? static_cast<size_t>(end - line) : strlen(line);
    if (n == 12 && memcmp(line, "data=ordered", 12) == 0) ordered = true;
    if (n == 13 && memcmp(line, "auto_da_alloc", 13) == 0) allocates = true;
    line += n + (end ? 1 : 0);
  }
  return ordered && allocates;
}

before_rename_t before_rename(int fd, dev_t dev) {
  if (have_last && last_dev == dev) return last_verdict;
  before_rename_t verdict;
  {
    std::lock_guard<std::mutex> hold(verdicts_lock);
    auto it = verdicts.find(dev);
    if (it != verdicts.end()) {
      verdict = it->second;
    } else {
      verdict = look_at_volume(fd, dev);
      verdicts.emplace(dev, verdict);
    }
  }
  last_dev = dev;
  last_verdict = verdict;
  have_last = true;
  return verdict;
}

bool write_out_text(int fd) { return fdatasync(fd) == 0 || errno == EINVAL; }

bool ready_for_rename(int fd, dev_t dev) {
  switch (before_rename(fd, dev)) {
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
