// Opening a file on behalf of LPC code without ever waiting on it.  A name
// below the mudlib may be a FIFO or a device that an administrator or a shell
// user put there; opening one of those for reading or writing, or reading
// from it, can wait for good, and the caller may be the main loop or a worker
// that the stop waits for.  Every path that LPC code names is opened through
// these and anything but a regular file is refused.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>

// Like open(2) with flags and mode, plus close-on-exec; the opened
// descriptor blocks as usual.  -1 with errno set when the open fails or
// the name is not a regular file: EISDIR for a directory, ENXIO for a
// FIFO, device or socket (the system's own answer to a writer opening a
// FIFO that nobody reads).
int open_regular_file(const char *path, int flags, mode_t mode = 0666);
// The same with a relative path taken from the directory open as dir.
int open_regular_file_at(int dir, const char *path, int flags, mode_t mode = 0666);
// The same, only when path still reaches the file that a caller looked at
// (device dev, inode ino), and through no symbolic link when flags hold
// O_NOFOLLOW (ELOOP): -1 with ESTALE when it reaches another file, which
// is left alone.
int open_same_file(const char *path, int flags, dev_t dev, ino_t ino);
// Whether an existing file at path is a regular file that an open for
// writing as above would be let write, with its status in *st; false with
// errno set as above (ELOOP for a symbolic link unless follow).
// Nothing is opened: no FIFO or device is woken and no watcher of the
// file sees it opened.
bool writable_regular_file(const char *path, struct stat *st, bool follow);

// A file that this process writes under a name LPC code could list (a
// temporary on a file system without unnamed files) is kept from every
// open through these until it is shown again: EACCES, as its permission
// bits would answer anyone but the server's own user.  The file is known
// by its device and inode.  An open that reached the file by its old name
// while it took its new one and was shown is refused too: once a file has
// been shown during an open, the open's name must still name its file.
// Whatever moves names for LPC code refuses a hidden file too.
// A name of the shape a replacement's temporary takes ("<name>.tmp.<pid>.
// <12 letters>") is refused by name, whatever process number it carries:
// it holds the new text just before the rename over the file, and a
// writer killed meanwhile leaves it behind for a later run.  So is every
// other spelling that a volume folding names takes for one: in any case,
// after Unicode's decomposition and full case folding ('\u00DF' for "ss",
// '\uFB01' for "fi", the Kelvin sign for 'k'), in the capitals that a
// volume comparing those reads (the dotless i for 'i'), and with dots and
// spaces after it.  *pid, when given, gets the number (-1 when it does not
// fit a process number).
bool names_a_temporary(const char *path, long *pid = nullptr);
void hide_from_opens(dev_t dev, ino_t ino);
void show_to_opens(dev_t dev, ino_t ino);
bool hidden_from_opens(const struct stat &st);

// Held while a file that is to be hidden is made, until it is hidden: the
// file is made without permission bits, and meanwhile every regular file
// without any counts as hidden, so that no open slips in between the
// file's making and its hiding.
class making_hidden_file_t {
 public:
  making_hidden_file_t();
  ~making_hidden_file_t();
  making_hidden_file_t(const making_hidden_file_t &) = delete;
  making_hidden_file_t &operator=(const making_hidden_file_t &) = delete;
};

// The same with fopen's mode letters ("r", "rb", "w", "a", "r+b"; an 'e'
// is accepted and implied); EINVAL for a mode it does not know.
int open_regular_file_mode(const char *path, const char *mode);

// The same as a stdio stream; mode is fopen's ("r", "rb", "w", "a", "r+b",
// an 'e' is accepted and implied).  Null with errno set as above.
FILE *fopen_regular_file(const char *path, const char *mode);

// The reason to log for errno err after a failed open through these: "not
// a regular file" for the refusal of a FIFO, device or socket (ENXIO),
// otherwise the system's text.
const char *open_failure_text(int err);

// Closes a descriptor when it goes, also when an LPC error unwinds past it;
// -1 holds nothing.
struct fd_closer_t {
  int fd;
  ~fd_closer_t();
};

// Line number line (from 1) of the regular file at path, without its line
// end and cut to max_chars; nothing when the file cannot be opened or has
// fewer lines.  No more is read than the size the file had when opened: a
// file replaced since it was compiled may read on for ever.  check, when
// given, runs between blocks of the read and may raise an LPC error.
std::optional<std::string> read_file_line(const char *path, int line, size_t max_chars,
                                          void (*check)() = nullptr);
