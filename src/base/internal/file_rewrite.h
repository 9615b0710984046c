// Giving a file new text without losing the old text on the way.  A full
// disk, a failed write or an error that unwinds part way leaves the file
// byte for byte as it was: the file is opened without being cut, room for
// what it will hold is taken on the disk before the first byte goes in, and
// it is cut to its new length only once the whole text is in.  It keeps its
// inode, mode and owner.  Text whose length is known only once it is all
// written goes through staged_rewrite_t.  Nothing here touches LPC state, so
// worker threads may use it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

// One file being given new text: replaced whole, appended to, or written
// over in place at an offset.  Until commit() succeeds, the object puts the
// file back when it goes (an error unwinding past it included): the old
// length again, or no file at all when it created the file.
class file_rewrite_t {
 public:
  file_rewrite_t() = default;
  file_rewrite_t(const file_rewrite_t &) = delete;
  file_rewrite_t &operator=(const file_rewrite_t &) = delete;
  ~file_rewrite_t();

  // Opens path for writing without cutting it, creating it with mode (less
  // the umask) when it is missing.  Appending, every write goes to the end
  // of the file (also with other writers at work), else the writes start at
  // the beginning.  Only a regular file is opened (regular_file.h).  False
  // with errno set.
  bool open(const char *path, bool append, mode_t mode = 0666);
  // A new, empty file of a name made unique from path, beside it; always
  // removed when this object goes.  False with errno set.
  bool open_temporary(const char *path);

  int fd() const { return fd_; }
  off_t old_size() const { return old_size_; }
  // The next write goes to offset at (not when appending).
  void seek(off_t at) { pos_ = at; }

  // Takes room on the disk for the file to hold end bytes, before any
  // write: 0, or the error number (ENOSPC on a full disk).  Where the file
  // system cannot keep room aside past the end of a file, the file is grown
  // to end instead and cut back by commit() or by putting it back.
  int reserve(off_t end);
  // Writes every byte or fails: false with errno set.
  bool write(const void *data, size_t n);
  // Cuts the file to end (appending, it keeps whatever length it has) and
  // closes it.  True: the new text stands.  False with errno set: the file
  // is back as it was.
  bool commit(off_t end);
  // reserve, write and commit for a text written at the write position,
  // the file then end bytes long (by default, ending with the text): 0, or
  // the error number with the file as it was.
  int write_whole(const void *data, size_t n, off_t end = -1);

 private:
  void put_back();

  std::string path_;
  int fd_ = -1;
  off_t old_size_ = 0;
  off_t pos_ = 0;         // where the next write goes unless appending
  bool append_ = false;   // writes go to the end through O_APPEND
  bool created_ = false;  // this object made the file: putting back removes it
  bool touched_ = false;  // room was taken or a write begun: putting back cuts
};

// Receives the blocks of a copy; false stops it (errno set, or the
// receiver's own account of the failure).
using block_sink_fn = std::function<bool(const char *data, size_t n)>;

// Hands the first size bytes of fd, from its current offset, to put in
// blocks of at most 64 KB; fewer when the file ends sooner.  A file that
// reads on past the size it had at its opening (a /proc file of size 0)
// stops at that size.  False when a read fails (errno set) or put returns
// false.
bool read_blocks(int fd, off_t size, const block_sink_fn &put);

// The new text of a file whose length is known only once it is all
// written: a copy, a compressed or an expanded file.  A file that is empty
// or missing takes the text directly; a file with text keeps it until the
// new one is complete in a temporary file beside it, which commit() then
// puts in place through file_rewrite_t.  Until commit() succeeds the target
// is put back and the temporary removed when this object goes.
class staged_rewrite_t {
 public:
  // mode is for a target this creates.  False with errno set.
  bool open(const char *path, mode_t mode = 0666);
  // Adds to the new text: false with errno set.
  bool write(const void *data, size_t n);
  // Puts the new text in place.  The copy from the temporary file is
  // bounded by what was written to it, so it asks nothing of its caller.
  // False with errno set: the target is as it was.
  bool commit();

 private:
  file_rewrite_t target_;
  file_rewrite_t temporary_;
  file_rewrite_t *into_ = nullptr;  // target_ or temporary_
  off_t size_ = 0;                  // bytes of new text so far
};
