// Temporaries that killed writers left beside files, removed once a run in
// each directory.
//
// A replacement's temporary has a name of its own ("<name>.tmp.<pid>.<12
// letters>", regular_file.h) while it is written where the file system
// makes no unnamed files, and everywhere for the moment of the exchange.  A
// writer killed then leaves the name behind, holding the new text or the
// old.  LPC code cannot reach it; it is removed here so that it does not
// stay for good.
#pragma once

#include <string>

// The first time this run that a file in name's directory is replaced
// (the directory known by its device and inode): removes every regular
// file there of a temporary's shape whose process no longer runs, or whose
// number is this process's but which was made before this process began.
// Later calls for the directory cost one stat, whatever it holds.  Errors
// are ignored: what cannot be removed stays, refused to LPC code.
void sweep_leftovers_beside(const std::string &name);
