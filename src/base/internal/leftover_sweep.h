// Temporaries that killed writers left beside files, removed once a run in
// each directory.
//
// A replacement's temporary has a name of its own ("<name>.tmp.<pid>.<12
// letters>", regular_file.h) while it is written where the file system
// makes no unnamed files, and everywhere for the moment of the rename.  A
// writer killed then leaves the name behind, holding the new text.  LPC code cannot reach it; it is removed here so that it does not
// stay for good.
#pragma once

#include <stddef.h>
#include <sys/stat.h>

// The first time this run that a file is replaced in the directory dir
// (a name of len bytes), known by its device and inode: removes every
// regular file there of a temporary's shape whose process no longer runs,
// or whose number is this process's but which was made before this process
// began.  file is the status of the file replaced, where one stands.  A
// thread replacing such a file in the directory of its last call again, on
// the same device and with no name moved by the server since, pays
// nothing; other calls for a swept directory cost one stat, whatever it
// holds.  Errors are ignored: what cannot be removed stays, refused to LPC
// code.
void sweep_leftovers_beside(const char *dir, size_t len, const struct stat *file);

// The server moved a name (LPC code's rename): a directory's name may now
// lead to another directory, which the next call for it looks at.
void note_name_moved();
