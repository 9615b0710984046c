// A file's whole text replaced, the old text kept until the new one stands.
//
// The new text goes into a temporary file in the file's directory that no
// name reaches while it is written (an unnamed file where the file system
// makes them; elsewhere a random name with no permission bits), so nothing
// that opens, writes, renames or reads names can touch it.  It is given a
// random name only to be renamed over the file, and the rename is made
// only when that name holds this write's own file right before it: a write
// whose temporary was taken meanwhile fails, and so does one that finds a
// directory at the file's name, which the rename leaves as it was put.  Any
// failure leaves the old file byte for byte and no temporary; a kill leaves
// the old or the new file and at most a temporary under a name of the
// temporaries' shape, which LPC code is refused and which goes at the
// next look there (leftover_sweep.h).  Two writers of one
// file both succeed and leave the whole text of the one that renamed last.
// A power cut after the rename leaves the old text or the new: the new
// text is written out before the rename on every volume that does not see
// to that itself, and on a volume without a journal the file is named
// before that and the directory written out after the rename, so that no
// later file takes the old one's inode under its name (rename_order.h).  A
// new file, or one written in place, may be left empty or with part of
// each text; on a volume without a journal a new file's text and inode are
// written out before it is named, so that its name never reaches the disk
// over another file's inode.
//
// The new file keeps what a write into the old one would have kept
// (file_metadata.h): its owner where the server may set it, its mode less
// the set-id bits such a write drops, its ACL and extended attributes; a
// write through a symbolic link replaces the link's target and leaves the
// link a link.  A file with more than one hard link, one whose name the
// server cannot replace (a directory it may not write, a mount point), one
// whose attributes cannot all be carried over, or one beside which no
// temporary can be made for want of inodes or quota, is given the new text
// in place so that every name sees it: the temporary's blocks shared with
// it where the volume allows that, which needs no room; else written over
// it, only once the volume shows room for the whole text.  Only the file
// found at the name when the write began is written so: a symbolic link,
// another file or anything else put at the name meanwhile fails the write
// and is left as it was.  The in-place writes of one file in this process
// take turns (in_place_turn.h).
//
// Nothing here touches LPC state, so worker threads may use it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/internal/file_rewrite.h"
#include "base/internal/in_place_turn.h"
#include "base/internal/name_lock.h"
#include "base/internal/regular_file.h"

class file_replace_t final : public file_writer_t {
 public:
  file_replace_t() = default;
  file_replace_t(const file_replace_t &) = delete;
  file_replace_t &operator=(const file_replace_t &) = delete;
  ~file_replace_t() override;

  // A file with other hard links is replaced by renaming too, its other
  // names keeping the old text (save files).  Before open().
  void replace_linked_file() { replace_linked_ = true; }
  // For a copy whose source is removed once it stands: commit() returns
  // true only once the new text, the file's name and the volume's record
  // of its inode and blocks are on disk, on every volume (on one without a
  // journal that waits for the whole volume: rename_order.h).  Should they
  // not be written out, commit() fails with the new text in place.  Before
  // commit().
  void keep_on_disk() { keep_on_disk_ = true; }
  // For a move, which replaces the name itself as the system's rename
  // does: a symbolic link at the name is replaced, never written through
  // (it may lead to the file moved), and never taken away before the new
  // file, whole and on disk as keep_on_disk asks (which this implies),
  // is renamed over it in one step.  A spare of the link (a link with its
  // text) waits at a temporary name from just before the volume is
  // written out until the rename's own write-out ends, and goes back over
  // the new file should that fail: a failed commit leaves a link with the
  // same text at the name, a kill the link or the whole new file, and at
  // most a temporary name that the next run removes.  Before open().
  void replace_link_itself() {
    replace_link_ = true;
    keep_on_disk_ = true;
  }

  // An existing file must be writable, as an ordinary open for writing
  // would find; mode is for a file this creates.  A chain of more than 40
  // symbolic links fails with ELOOP and changes none of them.
  bool open(const char *path, mode_t mode = 0666) override;
  int fd() const override;
  // Adds to the new text: false with errno set.
  bool write(const void *data, size_t n) override;
  // Puts the new text in place.  False with errno set: the file is as it
  // was and no temporary is left; but where the directory's write-out
  // after the rename over the file failed (keep_on_disk, or a volume whose
  // renames are unordered, rename_order.h), the new text stands.  A name
  // the write made (the file stood nowhere) is taken back after such a
  // failure (take_back_made), and so leaves no file.
  bool commit() override;
  int write_whole(const void *data, size_t n) override;
  // The name that failures are reported under: "<file>.tmp" (the
  // temporary has no name of its own while it is written), or the file's
  // own name when it is written in place.
  std::string written_name() const { return in_place_ ? target_ : target_ + ".tmp"; }
  // Where the text goes: the file's name with symbolic links followed.
  const std::string &target() const { return target_; }

 private:
  bool make_temporary(const char *dir);
  bool is_ours(int dir, const char *name) const;
  void note_made_by_link();
  bool holds_whole_write() const;
  bool put_text();
  bool put_in_place();
  bool rename_into_place(bool named_now, bool unordered);
  bool commit_over_link();
  bool rename_over_link(const char *dir, bool unordered);
  bool put_link_back(const char *spare, const char *dir);
  int write_out_name() const;
  bool changed_then_directory_written_out(const std::function<bool()> &change, bool *changed) const;
  bool copy_into_place();
  bool give_text(file_rewrite_t &out);
  bool write_in_place(const void *data, size_t n);
  bool commit_in_place();
  bool write_held(const void *data, size_t n);
  void remove_temporary();
  void show();

  std::string target_;
  bool replace_linked_ = false;
  bool keep_on_disk_ = false;
  bool replace_link_ = false;
  bool over_link_ = false;    // a symbolic link stood at the name; link_text_ is its text
  std::string link_text_;
  bool renamed_ = false;      // the text took the name by a rename or link, not in place
  bool made_ = false;         // and the name was free: a failure takes it back
  fd_closer_t made_at_{-1};   // the file at that name, where its inode number is not fd_'s
  int fd_ = -1;               // the temporary file's descriptor
  dev_t dev_ = 0;             // the temporary file's device and inode
  ino_t ino_ = 0;
  uint64_t mount_ = 0;        // and its mount's id (rename_order.h)
  std::string name_;          // a named temporary's name ("": none, or named only for the rename)
  // Held for name_, or the name given only for the rename, from its making
  // to the commit's end; its directory, open, is the one written out.
  name_lock_t name_lock_;
  bool hidden_ = false;       // named while written: kept from opens (regular_file.h)
  mode_t mode_ = 0;           // what the new file's permission bits become
  bool set_mode_ = false;     // the temporary was made with other bits

  // This process's turn for writing the file in place; it outlives direct_,
  // which puts the file back, when it must, within the turn.
  in_place_turn_t turn_;
  // No temporary: the file itself, written in place.  The text is kept in
  // memory (up to a bound, past which it streams) so that a write that
  // fails half way leaves the old bytes.
  file_rewrite_t direct_;
  bool in_place_ = false;
  std::string held_;
  bool streaming_ = false;  // past the bound: each write goes in as it comes

  bool hard_linked_ = false;  // commit copies the text into the file in place
  bool have_old_ = false;     // the file existed; old_ is its status
  struct stat old_ {};
  off_t size_ = 0;  // bytes of new text so far
};
