// Grapheme-cluster iterators over a pool of ICU character break iterators.
#include "base/internal/EGCIterator.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <cstring>
#include <vector>

#include "base/internal/strutils.h"

// Only idle iterators are owned here. One on loan belongs to its handle, so destroying this struct
// frees nothing still in use.
struct BreakIteratorPool::BreakIteratorPoolInner {
  std::vector<icu::BreakIterator *> idle;
  ~BreakIteratorPoolInner() {
    for (auto *it : idle) delete it;
  }
};

static icu::BreakIterator *new_character_iterator() {
  UErrorCode status = U_ZERO_ERROR;
  icu::BreakIterator *it = icu::BreakIterator::createCharacterInstance(icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) {
    delete it;
    return nullptr;
  }
  return it;
}

void BreakIteratorPool::ReturnToPool_Deleter::operator()(icu::BreakIterator *it) const {
  if (!it) return;
  // The lock succeeds only while the pool's inner struct lives, so a handle that outlasts the pool
  // deletes its iterator instead of touching a dead list.
  if (auto inner = pool.lock()) {
    inner->idle.push_back(it);
  } else {
    delete it;
  }
}

BreakIteratorPool::BreakIteratorPool() : inner_(std::make_shared<BreakIteratorPoolInner>()) {
  inner_->idle.reserve(32);
  // A failed creation is skipped, so the pool may start with fewer than 32.
  for (int i = 0; i < 32; i++) {
    if (auto *it = new_character_iterator()) inner_->idle.push_back(it);
  }
}

BreakIteratorPool::~BreakIteratorPool() = default;

BreakIteratorPool::Handle BreakIteratorPool::take() {
  icu::BreakIterator *it;
  // An empty pool is no error: an extra iterator is made, and it joins the idle list when
  // returned, so the list can outgrow 32. If creation fails the handle holds null, which reset()
  // checks for.
  if (inner_->idle.empty()) {
    it = new_character_iterator();
  } else {
    it = inner_->idle.back();
    inner_->idle.pop_back();
  }
  return Handle(it, ReturnToPool_Deleter{inner_});
}

size_t BreakIteratorPool::idle() const { return inner_->idle.size(); }

// Created on first use; destroyed at process exit, after which iterators
// still held are deleted by their owners' handles.
BreakIteratorPool &EGCIterator::pool() {
  static BreakIteratorPool the_pool;
  return the_pool;
}

EGCIterator::EGCIterator(const char *src, int slen)
    : ok_(false), src_(nullptr), len_(-1), brk_(pool().take()) {
  reset(src, slen);
}

EGCIterator::~EGCIterator() = default;

// The text is not copied, so src must outlive its use here. A negative slen means NUL-terminated.
// ok_ turns true only after every step has succeeded.
bool EGCIterator::reset(const char *src, int slen) {
  ok_ = false;
  if (!brk_) return false;
  UErrorCode status = U_ZERO_ERROR;
  UText *text = utext_openUTF8(nullptr, src, slen, &status);
  if (U_FAILURE(status)) return false;
  // The break iterator keeps its own shallow clone of the UText.
  brk_->setText(text, status);
  utext_close(text);
  if (U_FAILURE(status)) return false;
  brk_->first();
  src_ = src;
  len_ = slen;
  ok_ = true;
  return true;
}

// These forwarders do not check brk_, so they need a successful reset() first. Positions are byte
// offsets into the UTF-8 text.
int EGCIterator::first() { return brk_->first(); }
int EGCIterator::last() { return brk_->last(); }
int EGCIterator::next() { return brk_->next(); }
int EGCIterator::previous() { return brk_->previous(); }
int EGCIterator::current() const { return brk_->current(); }
int EGCIterator::following(int offset) { return brk_->following(offset); }
bool EGCIterator::is_boundary(int offset) { return brk_->isBoundary(offset); }

EGCSmartIterator::EGCSmartIterator(const char *src, int slen)
    : EGCIterator(src, slen), current_idx_(0), count_(-1) {}

EGCSmartIterator::~EGCSmartIterator() = default;

// Invariant: brk_ stands at cluster current_idx_, which is negative when counted from the end. For
// "abc", index 1 gives 1, -1 gives 2, 3 gives the end offset 3, and 4 gives -1.
int EGCSmartIterator::index_to_offset(int index) {
  if (!ok_) return -1;
  if (index == 0) {
    current_idx_ = 0;
    return brk_->first();
  }
  if (index == -1) {
    brk_->last();
    int pos = brk_->previous();
    // An empty text has no last cluster; the cache stays as it was.
    if (pos == icu::BreakIterator::DONE) return -1;
    current_idx_ = -1;
    return pos;
  }

  int saved_pos = brk_->current();
  int saved_idx = current_idx_;
  if (index < 0) {
    // Restart from the end when that is the shorter walk: from -9 to -3 takes 6 steps, but from -1
    // only 2. A non-negative cache has no known distance to a negative index, so it restarts too.
    if (current_idx_ >= 0 || current_idx_ < 2 * index) {
      brk_->last();
      if (brk_->previous() == icu::BreakIterator::DONE) {
        // isBoundary() is called for its side effect of moving the iterator to saved_pos.
        brk_->isBoundary(saved_pos);
        return -1;
      }
      current_idx_ = -1;
    }
  } else {
    // Likewise from the front: going from 10 to 3, 6 < 10 restarts at 0 and takes 3 steps instead
    // of 7.
    if (current_idx_ < 0 || 2 * index < current_idx_) {
      brk_->first();
      current_idx_ = 0;
    }
  }

  int pos = brk_->current();
  int steps = index - current_idx_;
  for (; steps > 0; steps--) {
    pos = brk_->next();
    if (pos == icu::BreakIterator::DONE) break;
  }
  for (; steps < 0; steps++) {
    pos = brk_->previous();
    if (pos == icu::BreakIterator::DONE) break;
  }
  if (pos == icu::BreakIterator::DONE) {
    // Ran off an end: put the iterator and the cache back as they were.
    brk_->isBoundary(saved_pos);
    current_idx_ = saved_idx;
    return -1;
  }
  current_idx_ = index;
  return pos;
}

int EGCSmartIterator::count() {
  if (!ok_) return -1;
  if (count_ == -1) {
    count_ = ascii_egc_count(src_, len_ < 0 ? strlen(src_) : static_cast<size_t>(len_));
    if (count_ >= 0) {
      // The shortcut walks nothing, so the iterator is moved to the end to match current_idx_. A
      // negative shortcut result falls through to the full walk.
      brk_->last();
      current_idx_ = count_;
      return count_;
    }
    count_ = 0;
    brk_->first();
    while (brk_->next() != icu::BreakIterator::DONE) count_++;
    current_idx_ = count_;
  }
  return count_;
}
