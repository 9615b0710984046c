// Giving a file new text without losing the old text on the way.
//
// A file's whole text is replaced through file_replace_t
// (file_replace.h).  Text added at the end goes through file_append_t, and
// a range written over inside a file through file_rewrite_t: both stay in
// place.
//
// Nothing here touches LPC state, so worker threads may use it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

#include "base/internal/append_share.h"

// A file given text by one of the writers below.
class file_writer_t {
 public:
  virtual ~file_writer_t() = default;
  // Opens path for the writer's kind of write, creating it with mode (less
  // the umask) when it is missing.  Only a regular file is written
  // (regular_file.h).  False with errno set.
  virtual bool open(const char *path, mode_t mode = 0666) = 0;
  // The descriptor that the text goes through.
  virtual int fd() const = 0;
  // Adds every byte or fails: false with errno set.
  virtual bool write(const void *data, size_t n) = 0;
  // Settles the file.  False with errno set: the file is as it was.
  virtual bool commit() = 0;
  // The whole text of the write, then the file settled: 0, or the error
  // number with the file as it was.
  virtual int write_whole(const void *data, size_t n) = 0;
};

// A range of an existing file written over in place, or a new file made.
// Room past the old end is taken before the first byte goes in, and the
// file is cut to its new length only once the whole text is in.  Until
// commit() succeeds, the object puts the file back when it goes (an error
// unwinding past it included): the old length again, or no file at all
// when it created the file.  Bytes written over inside the old length stay
// written over.  Only the file opened is put back: whatever was put at its
// name meanwhile is left alone.
class file_rewrite_t {
 public:
  file_rewrite_t() = default;
  file_rewrite_t(const file_rewrite_t &) = delete;
  file_rewrite_t &operator=(const file_rewrite_t &) = delete;
  ~file_rewrite_t();

  // Opens path for writing without cutting it; see file_writer_t::open.
  bool open(const char *path, mode_t mode = 0666);
  // The same for a name that a caller looked at without following a link:
  // checked is the status of the file it found there, which alone is
  // opened, not a symbolic link (ELOOP) nor another file (ESTALE) put at
  // the name since; null when it found nothing there, and then a new file
  // is made with mode, or a regular file another writer made there
  // meanwhile is opened, never a link.
  bool open_checked(const char *path, const struct stat *checked, mode_t mode = 0666);

  // For text whose copy elsewhere goes once it stands: commit() and
  // leave_as_is() write the file's text out to the disk (fdatasync), and
  // the volume's record of its blocks where that goes only with the whole
  // volume (rename_order.h), before they close it.  A disk that refuses it
  // fails them with the new text left in place, and a file this made
  // taken back (take_back_made).  Before commit().
  void keep_on_disk() { keep_on_disk_ = true; }
  int fd() const { return fd_; }
  // Whether open made the file (it stood nowhere).
  bool created() const { return created_; }
  off_t old_size() const { return old_size_; }
  // The next write goes to offset at.
  void seek(off_t at) { pos_ = at; }

  // Takes room on the disk for the file to hold end bytes, before any
  // write: 0, or the error number (ENOSPC on a full disk).  Where the file
  // system cannot keep room aside past the end of a file, the file is grown
  // to end instead and cut back by commit() or by putting it back.
  int reserve(off_t end);
  // Writes every byte or fails: false with errno set.
  bool write(const void *data, size_t n);
  // Cuts the file to end and closes it.  True: the new text stands.  False
  // with errno set: the file is put back.
  bool commit(off_t end);
  // reserve, write and commit for a text written at the write position,
  // the file then end bytes long (by default, ending with the text): 0, or
  // the error number with the file put back.
  int write_whole(const void *data, size_t n, off_t end = -1);
  // Closes the file as it now stands, without putting it back: its whole
  // new text went in by other means (shared blocks, or another writer's).
  // False with errno set only where keep_on_disk's write-out failed.
  bool leave_as_is();

 private:
  bool opened();
  void put_back();

  std::string path_;
  int fd_ = -1;
  dev_t dev_ = 0;  // the file open on fd_
  ino_t ino_ = 0;
  off_t old_size_ = 0;
  off_t pos_ = 0;         // where the next write goes
  bool created_ = false;  // this object made the file: putting back removes it
  bool touched_ = false;  // room was taken or a write begun: putting back cuts
  bool keep_on_disk_ = false;
};

// Text added at the end of a file, also with other writers appending at
// the same time.  An append that fails takes back its own bytes, and only
// those: none when it wrote none, and none when another writer's bytes
// already follow them (they are left, and the failure is reported).  A file
// the append created and left empty is removed.  While other appends of the
// server to the same file are under way, the last of them to finish does
// this (append_share.h): no append waits for another's writes.
class file_append_t final : public file_writer_t {
 public:
  file_append_t() = default;
  file_append_t(const file_append_t &) = delete;
  file_append_t &operator=(const file_append_t &) = delete;
  ~file_append_t() override;

  bool open(const char *path, mode_t mode = 0666) override;
  int fd() const override { return fd_; }
  // Takes room on the disk for n more bytes where the file system can keep
  // it aside (elsewhere the write itself finds out): 0 or the error number.
  int reserve(size_t n);
  // Adds every byte or fails: false with errno set.
  bool write(const void *data, size_t n) override;
  // Closes the file.  False with errno set: the bytes are taken back.
  bool commit() override;
  int write_whole(const void *data, size_t n) override;

 private:
  void take_back();

  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  off_t first_ = -1;          // where this append's first byte went
  off_t end_ = -1;            // just past its last byte
  off_t written_ = 0;         // its bytes so far
  bool interleaved_ = false;  // another writer's bytes lie between them
  append_share_t share_;      // from the opening until settled
};

// Keeps errno across clean-up calls that may set it.
struct errno_keeper {
  int saved = errno;
  ~errno_keeper() { errno = saved; }
};

// Writes every byte at offset at (at < 0: at the descriptor's offset, which
// O_APPEND puts at the end).  after, when given, hears of each piece that
// went in.  False with errno set.
bool write_all(int fd, const void *data, size_t n, off_t at,
               const std::function<void(ssize_t put)> &after = nullptr);

// Receives the blocks of a copy; false stops it (errno set, or the
// receiver's own account of the failure).
using block_sink_fn = std::function<bool(const char *data, size_t n)>;

// Hands the first size bytes of fd, from its current offset, to put in
// blocks of at most 64 KB; fewer when the file ends sooner.  A file that
// reads on past the size it had at its opening (a /proc file of size 0)
// stops at that size.  False when a read fails (errno set) or put returns
// false.
bool read_blocks(int fd, off_t size, const block_sink_fn &put);

// True when both names reach one existing file (the same device and
// inode, symbolic links followed): a copy or a move between them would
// destroy its text.
bool same_file(const char *a, const char *b);
