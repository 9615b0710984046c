// The appends of this process to one file (device and inode) share it.
//
// A failed append takes back its bytes by cutting the file where they
// began, once it has seen that they still end the file.  Between looking at
// the end and cutting, no other append of the file in this process may add
// bytes, or the cut would take them too.  So a take-back runs only when no
// other append of that file is under way; an append that fails while others
// are leaves its take-back to the last of them to finish.  Nobody ever waits
// for another append's writes, nor for anything on another file: an append
// opening a file waits only while a take-back of that same file runs (a
// look at the file's size and a cut), and a failure with nothing to take
// back waits for nothing.  Writers in other processes are not coordinated.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// What a failed append leaves to be undone.
struct append_undo_t {
  int fd = -1;           // the append's descriptor (owned: closed once done), or -1: by name
  std::string path;      // the name the append opened
  off_t first = -1;      // its bytes were [first, end): cut there if they still end the file;
  off_t end = -1;        //   first < 0 when there is nothing to cut
  bool created = false;  // the append made the file: the name goes if the file is left empty
};

// One append's share of its file, from its opening until it is settled.
class append_share_t {
 public:
  struct file_s;  // the shares of one file

  append_share_t() = default;
  append_share_t(const append_share_t &) = delete;
  append_share_t &operator=(const append_share_t &) = delete;
  ~append_share_t() { leave(); }

  // The count of names that take-backs have removed: taken before a file
  // is opened, for join.
  static uint64_t removals_so_far();
  // Joins the appends to the file open on fd, opened after removals_so_far()
  // gave removals_before.  False with errno set; ESTALE when a take-back
  // removed the file's last name after it was opened (the caller opens the
  // name again).
  bool join(int fd, uint64_t removals_before);
  // Leaves with nothing to undo.
  void leave();
  // Leaves; undo (its descriptor included) is done now when no other append
  // of the file is under way, else by the last of them to leave.
  void leave(append_undo_t undo);

 private:
  file_s *file_ = nullptr;
};
