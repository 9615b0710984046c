// What a file given its new text in a new inode carries over from the old
// one.  A write into the old inode would keep everything about it but its
// bytes, save what the kernel drops at a write: the set-id bits (for a
// writer without CAP_FSETID) and file capabilities.  The new inode is
// given the same.
//
// Nothing here touches LPC state, so worker threads may use it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// The permission bits the new file of a file with status old gets, the new
// file being owned by uid and gid.  As at a write by this process, set-uid
// is dropped and so is a set-gid that lets the group's members run the file
// (or whose group this process is not in), unless the process has
// CAP_FSETID.  A file that now has another owner or group keeps neither.
mode_t mode_kept_by_write(const struct stat &old, uid_t uid, gid_t gid);

// Copies the extended attributes of the file at from (a last symbolic link
// not followed) onto the file open as to: its access ACL, user attributes,
// security labels and what else the process may set.  File capabilities,
// which a write removes, are not copied; an access ACL that the new file
// took from its directory's default ACL and the old file lacks is removed.
// 0, or the error number when an attribute cannot be copied or removed; a
// file system or a file without extended attributes has nothing to copy.
int copy_extended_attributes(const char *from, int to);
