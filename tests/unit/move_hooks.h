// The unit tests' own rename, renameat, renameat2 and linkat, which stand
// in for the system's everywhere in the test program: a test may run code
// at the moment an entry is moved or linked to a name, and may have the
// volume refuse a rename that replaces nothing, or every link, as NFS and
// many FUSE file systems do.
#pragma once

#include <functional>
#include <string>

// The moment an entry is moved or linked to the name in target (its whole
// name, or its last part taken from a directory open on it): before is run
// just before the call and after just after it, once.  Every other call
// goes straight to the system.
struct move_hook_t {
  std::string target;
  std::function<void()> before, after;
};
extern move_hook_t *move_hook;

// renameat2 with RENAME_NOREPLACE fails with EINVAL while this is set.
extern bool refusing_no_replace;
// linkat of a name fails with EPERM while this is set (a descriptor's link,
// AT_EMPTY_PATH, still goes through).
extern bool refusing_links;
