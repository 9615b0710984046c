// Turns of the in-place writes of one file, file by file.
#include "base/internal/in_place_turn.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

struct in_place_turn_t::file_s {
  std::pair<dev_t, ino_t> id;
  int users = 0;                  // turns taken and not yet ended
  bool busy = false;              // a writer holds the turn
  std::deque<uint64_t> queue;     // tickets of the writers waiting for the turn, in order
  std::atomic<int> queued{0};     // the queue's length, read between blocks without the lock
  std::set<uint64_t> given_way;   // tickets of the writers that gave way and wait
  uint64_t last_whole = 0;        // ticket of the latest writer whose whole text went in
};

namespace {

// Never destroyed: a worker the end gave up on may still write while the
// process ends.  turns_lock guards everything below and is never held
// across a call that touches a file.
std::mutex &turns_lock = *new std::mutex;
std::condition_variable &turns_moved = *new std::condition_variable;
// The files written in place now: a few at most.
std::map<std::pair<dev_t, ino_t>, in_place_turn_t::file_s> &files =
    *new std::map<std::pair<dev_t, ino_t>, in_place_turn_t::file_s>;
uint64_t tickets = 0;  // tickets given so far

// The thread that started the process runs LPC code: it never gives way,
// which would keep it waiting for a worker's whole write.
const std::thread::id main_thread = std::this_thread::get_id();

// One turn on f fewer, under turns_lock: the record goes with the last.
void leave(in_place_turn_t::file_s *f) {
  if (--f->users == 0) files.erase(f->id);
}

}  // namespace

bool in_place_turn_t::take(int fd, bool holds_text) {
  end(false);
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  may_give_way_ = holds_text && std::this_thread::get_id() != main_thread;
  std::unique_lock<std::mutex> lock(turns_lock);
  std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
  file_s *f = &files.try_emplace(id).first->second;
  f->id = id;
  f->users++;
  ticket_ = ++tickets;
  f->queue.push_back(ticket_);
  f->queued++;
  turns_moved.wait(lock, [f, this] { return !f->busy && f->queue.front() == ticket_; });
  f->queue.pop_front();
  f->queued--;
  f->busy = true;
  file_ = f;
  return true;
}

bool in_place_turn_t::should_give_way() const {
  return may_give_way_ && file_ && file_->queued.load(std::memory_order_relaxed) > 0;
}

bool in_place_turn_t::give_way() {
  file_s *f = file_;
  std::unique_lock<std::mutex> lock(turns_lock);
  f->busy = false;
  f->given_way.insert(ticket_);
  turns_moved.notify_all();
  // When the later writers all failed, the latest of those that gave way
  // writes again: its text is the one that should stand.
  turns_moved.wait(lock, [f, this] {
    return f->last_whole > ticket_ || (!f->busy && f->queue.empty() && *f->given_way.rbegin() == ticket_);
  });
  f->given_way.erase(ticket_);
  if (f->last_whole > ticket_) {
    file_ = nullptr;
    leave(f);
    turns_moved.notify_all();
    return true;
  }
  f->busy = true;
  return false;
}

void in_place_turn_t::end(bool whole) {
  file_s *f = std::exchange(file_, nullptr);
  if (!f) return;
  {
    std::lock_guard<std::mutex> lock(turns_lock);
    if (whole) f->last_whole = std::max(f->last_whole, ticket_);
    f->busy = false;
    leave(f);
  }
  turns_moved.notify_all();
}
