// Entries the server moves aside for a moment, and their way back.
//
// A take-back (rename_order.h) parks whatever stands at a name it made at
// a name of a temporary's shape marked as parked (temporary_name.h) while
// it looks at it: refused to LPC code, and never removed by a sweep, since
// it may be another program's.  An entry that is not the server's goes
// back to its name in a step that replaces nothing.  Where the name was
// taken meanwhile (or, after a kill, since), the entry is given a name LPC
// code may read, move and remove, "<name>.aside.<n>", and the debug log
// names both: nothing of another program's stays out of reach.
//
// A volume that refuses a rename that replaces nothing (EINVAL: NFS, SMB, many
// FUSE file systems) is given stand-ins.  An entry goes back to its name as a
// hard link, which fails where the name is taken, and the parked name is then
// removed; one that cannot (a directory, or where the volume links nothing:
// EPERM, EOPNOTSUPP and the like) stands at "<name>.aside.<n>", as when its
// name is taken, which is first claimed with an empty entry of its kind and
// then renamed over.  A new file the server names there is linked in the same
// way (file_replace.h).  Where the server parks an entry the name is a fresh
// random one, which nobody else knows: a look that it is free, then a plain
// rename.  A parked name is held by its lock (name_lock.h) until it is gone.
// Safe in worker threads.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "base/internal/name_lock.h"

// renameat2 with RENAME_NOREPLACE, from from (taken from from_dir, or
// AT_FDCWD) to to (from to_dir), with a look that to is free and a plain
// rename where the volume refuses the flag, which replaces an entry put at
// to in between: for a name nobody else knows.  0, or -1 with errno set
// (EEXIST when to is taken).
int rename_without_replacing(int from_dir, const char *from, int to_dir, const char *to);

// Moves the entry at from to the name to (both taken from dir, or
// AT_FDCWD) without replacing anything there, also where the volume refuses
// the flag: as a hard link there, the name from then removed.  0, or -1
// with errno set: EEXIST when to is taken, EOPNOTSUPP where the volume
// refuses the flag and cannot link the entry (a directory, or a volume that
// links nothing).  A volume whose files are known by their names may give
// the link another inode number: *linked, where given, tells that it was
// named so.  entry, where the caller knows it, is the status of the entry
// at from (its device and kind are read): it is not looked at, and a volume
// known to refuse the flag is not asked for it again.
int give_name(int dir, const char *from, const char *to, bool *linked = nullptr,
              const struct stat *entry = nullptr);

// Parks the entry at name (taken from dir) at a fresh parked name, written
// at aside (PATH_MAX bytes), held by lock until the caller lets it go: false
// with errno set where it stays.
bool park(int dir, const char *name, char *aside, name_lock_t *lock);

// Gives the entry parked at aside back its name, name (both taken from
// dir, or AT_FDCWD), without replacing anything there (give_name); or where
// that is taken, cannot be given so, or is not known (known false: name is
// then what aside_name kept of it), a name within LPC code's reach beside
// it, which the debug log names under what ("take-back", "leftover sweep").
// Whether it left aside.
bool unpark(int dir, const char *aside, const char *name, bool known, const char *what);

// Whether the volume of the directory that would hold path (or the volume
// dev) refused a rename that replaces nothing this run (noted by the calls
// above, and by note_refuses_no_replace): looked up only once some volume
// did.
bool refuses_no_replace_at(const char *path);
bool refuses_no_replace_on(dev_t dev);
void note_refuses_no_replace(dev_t dev);
