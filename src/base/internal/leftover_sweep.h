// What killed writers left beside files, cleared once a run in each
// directory written in, and whenever a listing or a removal LPC code asks
// for meets it.
//
// A replacement's temporary has a name of its own ("<name>.tmp.<pid>.<12
// letters>", regular_file.h) while it is written where the file system
// makes no unnamed files, and everywhere for the moment of the rename; a
// move onto a symbolic link keeps a spare of the link under such a name
// until its rename is written out.  A writer killed then leaves the name
// behind, holding the new text or the spare link.  A directory mkdir makes
// has such a name until it is named, and an entry a take-back looks at is
// parked under one of a marked kind (temporary_name.h, parked_entry.h).
// LPC code cannot reach any of them: a temporary and an empty directory
// are removed here so that they do not stay for good, and a parked entry
// (or a directory that was given entries) goes back to its name, or
// within LPC code's reach beside it, since it may be another program's.  Of
// its twelve letters, the first are random and the last check the rest of
// the name: only a name that carries its check is taken for a leftover.  Any
// other file of the shape (one an administrator put there, or that LPC code
// wrote under a version that refused fewer names) stays, still refused to
// LPC code.
//
// Whether the maker of such a name is gone is told by the lock it holds on
// the directory for the name while the name stands (name_lock.h), never by
// the number in the name or by a clock: a name no lock holds was left by a
// maker that died (or by a version that took no locks), whatever process
// has that number now, in whatever process namespace, and whatever either
// clock says.  A name whose volume cannot answer for its lock stays.
//
// The write path looks at a directory once a run (its record below); a
// listing (get_dir, async_getdir) and a removal (rm, rmdir) look at every
// such name they meet, at one fcntl each, so that what a maker killed
// after that first look left goes as soon as LPC code comes upon it.
#pragma once

#include <dirent.h>
#include <stddef.h>
#include <sys/stat.h>

#include <functional>

// The first time this run that a file is replaced in the directory dir
// (a name of len bytes), known by its device and inode: clears every
// entry there whose name is a temporary's, spelt as this server spells
// one and carrying its check or a parked entry's mark, and whose maker no
// longer holds it.  file is the status of the file replaced, where one
// stands.  A thread replacing such a file in the directory of its last
// call again, on the same device and with no name moved by the server
// since, pays nothing; other calls for a swept directory cost one stat,
// whatever it holds.  Errors are ignored: what cannot be removed stays,
// refused to LPC code.
void sweep_leftovers_beside(const char *dir, size_t len, const struct stat *file);

// What a look at one name did.
enum class leftover_t {
  KEPT,               // not a leftover (another's name, or held), or it could not go
  FILE_REMOVED,       // a temporary or a spare link, removed
  DIRECTORY_REMOVED,  // a directory mkdir was making, empty, removed
  PUT_BACK,           // a parked entry, or a directory given entries, back at its name or beside it
};

// The name (a last part) met in the directory dir, open as fd: where it is
// a temporary's spelt as this server spells one, carrying its check or a
// parked entry's mark, and no maker holds it, it is cleared now.  errno
// may change.
leftover_t clear_leftover_at(const char *dir, int fd, const char *name);
// The same for the name path, its directory opened for it.
leftover_t clear_leftover_named(const char *path);

// A listing of the directory dir, open as d: each name read goes to take
// but a leftover, which is cleared as it is met.  Where one went the
// directory is read again from its start, since a parked entry may have
// gone back to a name already passed: at most three readings in all (what
// dies meanwhile waits for the next listing), each begun by begin.  take
// answers false to end a reading.
void list_clearing_leftovers(DIR *d, const char *dir, const std::function<void()> &begin,
                             const std::function<bool(const char *)> &take);

// Every such name in the directory dir cleared now, whether or not this
// run looked at it before: true where any went (and a removal is worth
// trying again).
bool sweep_directory(const char *dir);

// The server moved a name (LPC code's rename): a directory's name may now
// lead to another directory, which the next call for it looks at.
void note_name_moved();

// The letters of a temporary's name: twelve of them, of which the last
// CHECK_LETTERS check the rest.
inline constexpr char TEMPORARY_LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
inline constexpr size_t TEMPORARY_LETTERS_IN_NAME = 12;
inline constexpr size_t CHECK_LETTERS = 4;

// Writes at out the CHECK_LETTERS letters that end the name of a temporary
// made by process pid, whose random letters (the rest of the twelve) are
// at random.  They hold 24 bits of a hash of both: another name of the
// shape carries them by chance once in 16 million.
void write_check_letters(long pid, const char *random, char *out);
