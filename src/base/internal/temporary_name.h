// Names of a temporary's shape, "<name>.tmp.<pid>.<12 letters>", made beside
// a file: LPC code is refused every name of the shape (regular_file.h), and
// the random letters are known to nobody while the name exists.
//
// A replacement's temporary, and a directory mkdir makes before it names
// it, carry the letters that check them (leftover_sweep.h), so that the
// next run removes one a killed writer left.  A name an entry is parked at
// while a take-back looks at it (parked_entry.h) carries the check letters
// each turned to the next: no sweep removes what it holds, which may be
// another program's, but puts it back at its name.  Whoever makes such a
// name holds a lock for it until the name is gone (name_lock.h): the lock,
// not the number in the name, tells a sweep that its maker still runs.
//
// Safe in worker threads and after a fork (the child's names carry its own
// number and draw fresh random letters).
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "base/internal/name_lock.h"

// A temporary's name for name at out, which holds PATH_MAX bytes: false
// with ENAMETOOLONG, as the system would answer, when it would not fit.
bool temporary_name(std::string_view name, char *out);

// A name to move the entry at name aside to, at out (PATH_MAX bytes),
// whose last four letters are never the check.  Where the whole would pass
// the longest name a directory takes, name's last part is cut.  False with
// ENAMETOOLONG when even that does not fit.
bool aside_name(std::string_view name, char *out);

// Makes an entry at a fresh name for name, a temporary's (temporary_name)
// or, where parked, one to park an entry at (aside_name), both taken from
// the directory open on at (or AT_FDCWD), written at out (PATH_MAX bytes):
// make(dir, last) makes it at the last part last in the directory open on
// dir (0, or -1 with errno set), where that directory could be opened, and
// otherwise at out itself taken from at.  A name taken meanwhile is drawn
// again.  lock is taken for the name before it is made (name_lock.h) and
// stays held, for the caller to let go once the name is gone again.  False
// with errno set, and nothing held.
template <typename Make>
bool make_at_fresh_name(int at, std::string_view name, bool parked, char *out, name_lock_t *lock, Make make) {
  for (int tries = 0;; tries++) {
    if (!(parked ? aside_name(name, out) : temporary_name(name, out))) return false;
    lock->take(at, out);
    if (make(lock->dir(), lock->last()) == 0) return true;
    const int err = errno;
    lock->release();
    errno = err;
    if (err != EEXIST || tries == 100) return false;
  }
}

// What a last part of a temporary's shape made by process pid
// (names_a_temporary gives the number) is: one spelt as this server
// spells one and checked, one of the server's parked entries, or neither.
enum class shaped_name_t { OTHER, CHECKED, PARKED };
shaped_name_t kind_of_shaped_name(const char *last_part, long pid);

// The last part of the name that the shaped last part was made from, at
// name, or what aside_name kept of it: false where it may have been cut
// (parked, and the whole as long as a directory takes).
bool made_from(const char *last_part, shaped_name_t kind, std::string *name);
