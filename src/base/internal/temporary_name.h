// Names of a temporary's shape, "<name>.tmp.<pid>.<12 letters>", made beside
// a file: LPC code is refused every name of the shape (regular_file.h), and
// the random letters are known to nobody while the name exists.
//
// A replacement's temporary carries the letters that check it
// (leftover_sweep.h), so that the next run removes one a killed writer
// left.  A name an entry is moved aside to while a take-back looks at it
// (rename_order.h) carries none: no sweep ever removes what it holds, which
// may be another program's.
//
// Safe in worker threads and after a fork (the child's names carry its own
// number and draw fresh random letters).
#pragma once

#include <string>

// A temporary's name for name at out, which holds PATH_MAX bytes: false
// with ENAMETOOLONG, as the system would answer, when it would not fit.
bool temporary_name(const std::string &name, char *out);

// A name to move the entry at name aside to, at out (PATH_MAX bytes),
// whose last four letters are never the check.  Where the whole would pass
// the longest name a directory takes, name's last part is cut.  False with
// ENAMETOOLONG when even that does not fit.
bool aside_name(const char *name, char *out);
