// Grapheme-cluster (user-perceived character) iteration over UTF-8 text.
//
// Boundaries are byte offsets into the text.  The ICU character break
// iterators come from one process-wide pool, so opening an iterator builds no
// ICU object in the common case.  Main thread only.
#pragma once

#include <cstddef>
#include <memory>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class BreakIterator;
U_NAMESPACE_END

// Idle character break iterators for the default locale.  Starts with 32,
// grows by one whenever a request finds it empty, never shrinks.
class BreakIteratorPool {
 public:
  struct BreakIteratorPoolInner;
  // Gives an iterator back to the pool, or deletes it when the pool is gone.
  struct ReturnToPool_Deleter {
    std::weak_ptr<BreakIteratorPoolInner> pool;
    void operator()(icu::BreakIterator *it) const;
  };
  using Handle = std::unique_ptr<icu::BreakIterator, ReturnToPool_Deleter>;

  BreakIteratorPool();
  ~BreakIteratorPool();
  // An iterator owned by the caller until the handle goes; null only when ICU
  // cannot create one.
  Handle take();
  // Number of idle iterators.
  size_t idle() const;

 private:
  std::shared_ptr<BreakIteratorPoolInner> inner_;
};

class EGCIterator {
 public:
  static constexpr int DONE = -1;  // no boundary left

  // Takes an iterator from the pool and opens src; slen -1 means up to the
  // NUL.  The text is not owned and must stay unchanged while in use.
  EGCIterator(const char *src, int slen);
  virtual ~EGCIterator();
  EGCIterator(const EGCIterator &) = delete;
  EGCIterator &operator=(const EGCIterator &) = delete;

  // Points the iterator at a new text; returns ok().  On failure the previous
  // text stays recorded but the iterator is not ok.
  bool reset(const char *src, int slen);
  // The text was opened; every other operation requires it.
  bool ok() const { return ok_; }
  const char *src() const { return src_; }
  int len() const { return len_; }

  // Boundary moves; each returns the new byte offset or DONE.
  int first();
  int last();
  int next();
  int previous();
  int current() const;
  int following(int offset);
  // Whether offset is a cluster boundary; leaves the iterator there.
  bool is_boundary(int offset);

  static BreakIteratorPool &pool();

 protected:
  bool ok_;                      // text opened, positioned on the first boundary
  const char *src_;              // the text (not owned)
  int len_;                      // its length in bytes; -1: up to the NUL
  BreakIteratorPool::Handle brk_;
};

// Adds a cached cluster index so that successive index_to_offset calls walk
// from the last answer, and a cluster count computed on first demand.
class EGCSmartIterator : public EGCIterator {
 public:
  EGCSmartIterator(const char *src, int slen);
  ~EGCSmartIterator() override;

  // Byte offset of the start of cluster `index` (negative counts from the
  // end, -1 the last cluster; index == count gives the end of the text), or
  // -1 with the iterator and cache unchanged.
  int index_to_offset(int index);
  // Number of clusters (walks the text once, then cached); -1 if not ok.
  int count();

 private:
  int current_idx_;  // cluster index of the current position; negative counts
                     // from the end
  int count_;        // cluster count, -1 until counted
};
