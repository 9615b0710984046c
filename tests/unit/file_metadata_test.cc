// What a whole-file replacement carries over from the file it replaces:
// the set-id bits a write would keep, the ACL and the extended attributes,
// with the writer as an ordinary account and as root.
#include "base/internal/file_metadata.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/internal/file_replace.h"
#include "test_support.h"

namespace {

// Accounts that own nothing on the machine: the writer, and another user.
constexpr uid_t WRITER = 47011, OTHER = 47012;

// An access or default ACL in the kernel's format: a header, then entries
// of tag, permissions and id, in the order of their tags.
std::string acl(std::initializer_list<std::array<uint32_t, 3>> entries) {
  std::string out;
  auto put = [&](const void *p, size_t n) { out.append(static_cast<const char *>(p), n); };
  uint32_t version = 2;
  put(&version, 4);
  for (const auto &e : entries) {
    uint16_t tag = static_cast<uint16_t>(e[0]), perm = static_cast<uint16_t>(e[1]);
    put(&tag, 2);
    put(&perm, 2);
    put(&e[2], 4);
  }
  return out;
}
constexpr uint32_t USER_OBJ = 1, USER = 2, GROUP_OBJ = 4, MASK = 16, OTHER_ENTRY = 32, NO_ID = ~0u;

// user:1000:rw-, group::r--, mask rw-: the group bits of the mode show the
// mask, so a copy that loses the ACL lets the owning group write.
const std::string NAMED_USER_ACL =
    acl({{USER_OBJ, 6, NO_ID}, {USER, 6, 1000}, {GROUP_OBJ, 4, NO_ID}, {MASK, 6, NO_ID}, {OTHER_ENTRY, 4, NO_ID}});
// A default ACL by which the other account may read the files made in the
// directory, as far as their mode lets the group.
const std::string OTHER_MAY_READ_ACL =
    acl({{USER_OBJ, 7, NO_ID}, {USER, 7, OTHER}, {GROUP_OBJ, 5, NO_ID}, {MASK, 7, NO_ID}, {OTHER_ENTRY, 0, NO_ID}});
const std::string WORLD_WRITABLE_ACL =
    acl({{USER_OBJ, 6, NO_ID}, {USER, 6, 1000}, {GROUP_OBJ, 4, NO_ID}, {MASK, 6, NO_ID}, {OTHER_ENTRY, 6, NO_ID}});

// File capabilities (revision 2): cap_net_bind_service, effective.
std::string file_capabilities() {
  uint32_t data[5] = {0x02000000 | 1, 1u << 10, 0, 0, 0};
  return std::string(reinterpret_cast<const char *>(data), sizeof data);
}

std::string octal(mode_t mode) {
  char out[16];
  snprintf(out, sizeof out, "%04o", static_cast<unsigned>(mode));
  return out;
}

std::string attribute(const std::string &path, const char *name) {
  char buf[4096];
  ssize_t n = lgetxattr(path.c_str(), name, buf, sizeof buf);
  return n < 0 ? "<none>" : std::string(buf, static_cast<size_t>(n));
}

// Runs a replacement of path in a child with the ids of uid (its own group
// the same number), or as root for uid 0: 0, or the error number.
int replace_as(uid_t uid, const std::string &path, const std::string &text) {
  pid_t pid = fork();
  if (pid == 0) {
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
      _exit(250);
    file_replace_t out;
    int err = out.open(path.c_str()) ? out.write_whole(text.data(), text.size()) : errno;
    _exit(err);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct row_t {
  const char *what;
  uid_t writer;  // 0: root
  uid_t owner;   // of the old file
  mode_t mode;   // the old file's, before its ACL sets the group's bits
  std::vector<std::pair<const char *, std::string>> attributes;  // the old file's
  mode_t want_mode;
  uid_t want_owner;
  bool want_in_place;                                      // written into the old inode
  std::vector<std::pair<const char *, std::string>> want;  // "<none>": absent
  std::vector<std::pair<const char *, std::string>> directory_attributes;
};

// Each row replaces one file of its own directory, as the writer.  A write
// by that account into the file would drop set-uid, and a set-gid the group
// may run, unless it is root; a file that passes to the writer keeps
// neither.  The ACL, user attributes and labels stay; file capabilities go,
// as at any write.  An attribute the writer may not set makes it write the
// file in place, which keeps it.
TEST(FileMetadata, AReplacementKeepsWhatAWriteWouldKeep) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as other accounts needs root";
  const row_t rows[] = {
      {"own set-uid", WRITER, WRITER, 04755, {}, 0755, WRITER, false, {}},
      {"own set-gid the group runs", WRITER, WRITER, 02755, {}, 0755, WRITER, false, {}},
      {"own set-gid lock mark", WRITER, WRITER, 02644, {}, 02644, WRITER, false, {}},
      {"another's set-uid world-writable", WRITER, OTHER, 04777, {}, 0777, WRITER, false, {}},
      {"another's set-gid world-writable", WRITER, OTHER, 02777, {}, 0777, WRITER, false, {}},
      {"root keeps another's set-id", 0, OTHER, 06755, {}, 06755, OTHER, false, {}},
      {"ACL and user attribute",
       WRITER,
       WRITER,
       0644,
       {{"system.posix_acl_access", NAMED_USER_ACL}, {"user.note", "kept"}},
       0664,
       WRITER,
       false,
       {{"system.posix_acl_access", NAMED_USER_ACL}, {"user.note", "kept"}}},
      {"another's ACL world-writable",
       WRITER,
       OTHER,
       0646,
       {{"system.posix_acl_access", WORLD_WRITABLE_ACL}},
       0666,
       WRITER,
       false,
       {{"system.posix_acl_access", WORLD_WRITABLE_ACL}}},
      {"a label the writer may not set",
       WRITER,
       WRITER,
       0644,
       {{"security.unit_test", "label"}},
       0644,
       WRITER,
       true,
       {{"security.unit_test", "label"}}},
      {"root: capabilities dropped, trusted kept",
       0,
       OTHER,
       0755,
       {{"security.capability", file_capabilities()}, {"trusted.note", "kept"}},
       0755,
       OTHER,
       false,
       {{"security.capability", "<none>"}, {"trusted.note", "kept"}}},
      {"no ACL beside a directory's default ACL, which would let another read it",
       WRITER,
       WRITER,
       0640,
       {},
       0640,
       WRITER,
       false,
       {{"system.posix_acl_access", "<none>"}},
       {{"system.posix_acl_default", OTHER_MAY_READ_ACL}}},
  };
  scratch_dir_t scratch;
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  int n = 0;
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.what);
    const std::string dir = scratch.path() + "/" + std::to_string(n++);
    const std::string path = dir + "/f";
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "old\n", 4), 4);
    close(fd);
    ASSERT_EQ(chown(path.c_str(), row.owner, row.owner), 0);
    ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
    for (const auto &[name, value] : row.attributes) {
      if (setxattr(path.c_str(), name, value.data(), value.size(), 0) != 0) {
        if (errno == ENOTSUP) GTEST_SKIP() << scratch.path() << " has no " << name << " attributes";
        FAIL() << "setting " << name << ": " << strerror(errno);
      }
    }
    for (const auto &[name, value] : row.directory_attributes) {
      if (setxattr(dir.c_str(), name, value.data(), value.size(), 0) != 0) {
        if (errno == ENOTSUP) GTEST_SKIP() << scratch.path() << " has no " << name << " attributes";
        FAIL() << "setting " << name << " on the directory: " << strerror(errno);
      }
    }
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    EXPECT_EQ(replace_as(row.writer, path, "new text\n"), 0);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(file_text(path), "new text\n");
    EXPECT_EQ(octal(after.st_mode & 07777), octal(row.want_mode));
    EXPECT_EQ(after.st_uid, row.want_owner);
    EXPECT_EQ(after.st_ino == before.st_ino, row.want_in_place);
    for (const auto &[name, value] : row.want) EXPECT_EQ(attribute(path, name), value) << name;
  }
}

}  // namespace
