// A name of a temporary's shape held by the process that made it, told to
// every sweep by a lock rather than by a process number or a clock.
//
// The maker opens the directory that will hold the name and takes a read
// lock on one byte of it, at an offset drawn from the name's last part
// (lock_offset), before it makes the entry; it lets go only once the name
// is gone again (renamed away or removed).  The lock is an open file
// description's (F_OFD_SETLK): the kernel drops it when the maker dies,
// also by a kill, and every process sees it alike whatever process
// namespace, host name or clock it runs with, since it lies on the
// directory's inode.  A process forked meanwhile shares it until it too
// ends or closes the descriptor.  Another thread of the maker's process
// sees it as another process does: its look goes through a description of
// its own.
//
// A sweep (leftover_sweep.h) asks whether a lock stands there; none means
// that the maker is gone, since a maker never lets go while its name
// stands.  Where the question fails the name is kept.
//
// The lock serves one host, with the directory reached through one mount:
// there every process sees it, in whatever namespace, and through a bind
// mount of that mount too, which shows the same inode.  Nothing else sees
// it, and a sweep there may take a live maker's name for a leftover (the
// maker's write or mkdir then fails, and a failed write's take-back may
// find the entry it moved aside put back at the name):
//   - another host on NFS or SMB: the client has no lock method for a
//     directory, so the kernel grants the lock on the host alone
//     (F_OFD_SETLK answers 0) and never tells the server, and the other
//     host's sweep sees no lock;
//   - a FUSE view of a directory beside the directory itself, or beside
//     another FUSE view of it: each mount has inodes of its own;
//   - an overlay beside its upper directory, likewise.
// A maker that cannot open the directory at all (no descriptor left, or
// no permission to read it) goes on without the lock too, and there a
// sweep in another process may take its name for a leftover.  Two names
// whose offsets meet keep each other's leftover only while the other is
// held.  Safe in worker threads.
#pragma once

#include <fcntl.h>
#include <limits.h>

#include <cstdint>
#include <string>

// The byte of a directory that stands for the name last_part in it: 62
// bits of a hash of the whole last part.
int64_t lock_offset(const char *last_part);

// The lock held for one name, and the directory it is taken on, open:
// the entry is made relative to it (dir(), last()) so that it lies in the
// directory locked even when another is put at that directory's name, and
// the same descriptor writes that directory out (opened(): no second open
// of it).
class name_lock_t {
 public:
  name_lock_t() = default;
  name_lock_t(const name_lock_t &) = delete;
  name_lock_t &operator=(const name_lock_t &) = delete;
  ~name_lock_t() { release(); }

  // Opens the directory that holds path (a directory's name taken from at,
  // or AT_FDCWD) and takes the lock for path's last part.  Where the
  // directory cannot be opened nothing is held, and dir() is at and last()
  // path itself; where it opens but takes no lock, it stays open.
  void take(int at, const char *path);
  // Lets the lock go, and the directory, once the name is gone.
  void release();

  int dir() const { return fd_ >= 0 ? fd_ : at_; }
  const char *last() const { return fd_ >= 0 ? last_ : path_.c_str(); }
  // The directory open (-1: none), for a write-out of it.
  int opened() const { return fd_; }
  // Another name in the same directory, spelt as path was for take(): as
  // taken from dir().
  const char *beside(const char *path) const;

 private:
  int fd_ = -1;
  int at_ = AT_FDCWD;
  char last_[NAME_MAX + 1] = "";  // the name's last part, while fd_ is open
  std::string path_;              // the whole name, while it is not
};

// Whether the name last_part in the directory open on dir is held by its
// maker (a lock stands at its offset), or cannot be told (the volume
// answers no such question).
bool name_held(int dir, const char *last_part);
