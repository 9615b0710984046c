// What a file's new inode carries over from the old one (file_metadata.h).
#include "base/internal/file_metadata.h"

#include <linux/capability.h>
#include <linux/limits.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Whether the process may keep set-id bits over a write.  Asked at each
// use: the process's capabilities may change while it runs.
bool may_keep_set_id() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
  return (data[CAP_TO_INDEX(CAP_FSETID)].effective & CAP_TO_MASK(CAP_FSETID)) != 0;
}

bool in_group(gid_t gid) {
  if (gid == getegid()) return true;
  int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  n = getgroups(n, groups.data());
  for (int i = 0; i < n; i++)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

bool no_attributes_here(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

constexpr char SECURITY[] = "security.";
// The access ACL, which a new file takes from its directory's default ACL.
constexpr char ACCESS_ACL[] = "system.posix_acl_access";
// File capabilities: the kernel removes them at every write.
constexpr char CAPABILITIES[] = "security.capability";

// Copies the listed attributes of from onto to.
int copy_listed(const char *from, int to, const char *list, ssize_t listed) {
  // Not zeroed: each is read into before it is looked at.
  std::unique_ptr<char[]> value(new char[XATTR_SIZE_MAX]), present(new char[XATTR_SIZE_MAX]);
  for (const char *name = list; name < list + listed; name += strlen(name) + 1) {
    if (strcmp(name, CAPABILITIES) == 0) continue;
    ssize_t n = lgetxattr(from, name, value.get(), XATTR_SIZE_MAX);
    if (n < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return errno;
    }
    // A label the new file already has (the system's policy gives new
    // files one) is left: setting even the same label may need a right
    // the process lacks.
    if (strncmp(name, SECURITY, sizeof SECURITY - 1) == 0) {
      ssize_t m = fgetxattr(to, name, present.get(), XATTR_SIZE_MAX);
      if (m == n && memcmp(present.get(), value.get(), static_cast<size_t>(n)) == 0) continue;
    }
    if (fsetxattr(to, name, value.get(), static_cast<size_t>(n), 0) != 0) return errno;
  }
  return 0;
}

// Whether the list of attribute names holds name.
bool listed_has(const char *list, ssize_t listed, const char *name) {
  for (const char *at = list; at < list + listed; at += strlen(at) + 1)
    if (strcmp(at, name) == 0) return true;
  return false;
}

// Copies the listed attributes of from onto to, and takes from to an access
// ACL that from does not have: to took it from its directory's default ACL,
// and it may let others in where from's mode does not.
int copy_all(const char *from, int to, const char *list, ssize_t listed) {
  if (listed > 0)
    if (int err = copy_listed(from, to, list, listed)) return err;
  if (listed_has(list, listed, ACCESS_ACL) || fgetxattr(to, ACCESS_ACL, nullptr, 0) < 0) return 0;
  return fremovexattr(to, ACCESS_ACL) == 0 || errno == ENODATA ? 0 : errno;
}

}  // namespace

mode_t mode_kept_by_write(const struct stat &old, uid_t uid, gid_t gid) {
  mode_t mode = old.st_mode & 07777;
  const mode_t set_id = S_ISUID | S_ISGID;
  if (!(mode & set_id)) return mode;
  if (uid != old.st_uid || gid != old.st_gid) return mode & ~set_id;
  if (may_keep_set_id()) return mode;
  mode &= ~S_ISUID;
  // A set-gid bit without the group's execute bit marks mandatory locking,
  // which a write by a member of the group leaves.
  if ((mode & S_ISGID) && ((mode & S_IXGRP) || !in_group(old.st_gid))) mode &= ~S_ISGID;
  return mode;
}

int copy_extended_attributes(const char *from, int to) {
  // Most files have no attributes, or a few short ones: the list is read
  // onto the stack first.
  char small[1024];
  ssize_t listed = llistxattr(from, small, sizeof small);
  if (listed >= 0) return copy_all(from, to, small, listed);
  if (errno == ERANGE) {
    std::vector<char> names(XATTR_LIST_MAX);
    listed = llistxattr(from, names.data(), names.size());
    if (listed >= 0) return copy_all(from, to, names.data(), listed);
  }
  // A file removed meanwhile has nothing to hand on.
  return errno == ENOENT || no_attributes_here(errno) ? 0 : errno;
}
