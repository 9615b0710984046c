// The writes of this process that give one file (device and inode) a whole
// new text in place take turns.
//
// A file written over where it lies (one with several names, or one that
// cannot be replaced by name) has one writer at a time, so two texts never
// interleave in it; the turn passes in the order the writers came, so the
// file ends with the whole text of the last.  A writer that holds its whole
// text and runs on a worker thread gives way, at its next block, to one that
// comes after it: it then waits for that one and is done when its text
// stands (its own would have been written over by it anyway), or writes its
// text again from the start when that one failed.  So the main thread, which
// never gives way, waits for a worker's write only as long as a block takes;
// a worker that comes after the main thread waits for its whole write.
// Writers in other processes are not coordinated.
#pragma once

#include <sys/types.h>

#include <cstdint>

class in_place_turn_t {
 public:
  struct file_s;  // the writers of one file

  in_place_turn_t() = default;
  in_place_turn_t(const in_place_turn_t &) = delete;
  in_place_turn_t &operator=(const in_place_turn_t &) = delete;
  ~in_place_turn_t() {
    if (file_) end(false);
  }

  // Waits for the turn on the file open on fd.  holds_text: the writer can
  // write its text again from the start, so it may give way.  False with
  // errno set.
  bool take(int fd, bool holds_text);
  // Whether a writer that came later waits for the file: this one should
  // stop at its next block and give way.
  bool should_give_way() const;
  // With the file left as it stands, gives the turn to the later writers and
  // waits for them.  True: a later writer's whole text stands, and this
  // write is over.  False: they failed, and the turn is this writer's again
  // to write its text from the start.
  bool give_way();
  // Ends the turn (none held: nothing); whole when the file holds this
  // writer's whole text.
  void end(bool whole);

 private:
  file_s *file_ = nullptr;
  uint64_t ticket_ = 0;  // the order this writer came in
  bool may_give_way_ = false;
};
