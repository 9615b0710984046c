// Objects held by native code across LPC callbacks.  A walk over an
// inventory that calls LPC for each entry (a filter, an apply) must not
// follow next_inv after the call: the callback may have moved the entry into
// another container or destructed it.  Such a walk takes a snapshot of the
// inventory first, one reference per object, and re-checks each entry when
// it reaches it.  The references are dropped when the holder goes out of
// scope, also when an LPC error unwinds through it.  A record that keeps
// objects takes their references the same way before it is made.  Main
// thread only.
#pragma once

#include <vector>

#include "vm/internal/base/object.h"

struct object_holder_t {
  std::vector<object_t *> obs;  // each holds one reference

  object_holder_t() = default;
  object_holder_t(const object_holder_t &) = delete;
  object_holder_t &operator=(const object_holder_t &) = delete;
  ~object_holder_t() {
    for (object_t *ob : obs) free_object(&ob, "held objects");
  }

  void hold(object_t *ob) {
    add_ref(ob, "held objects");
    obs.push_back(ob);
  }
};

// One reference taken ahead of the record that will keep it, so that the
// record is made only once every count it needs is taken: the reference goes
// back when the holder goes (a later count refused, the record not made)
// unless the record took it over.  Null holds nothing.
class object_hold_t {
 public:
  object_hold_t() = default;
  object_hold_t(object_t *ob, const char *from) {
    if (!ob) return;
    add_ref(ob, from);
    ob_ = ob;
  }
  object_hold_t(const object_hold_t &) = delete;
  object_hold_t &operator=(const object_hold_t &) = delete;
  ~object_hold_t() {
    if (ob_) free_object(&ob_, "held object");
  }
  // The object, whose reference the caller keeps from now on.
  object_t *hand_over() {
    object_t *ob = ob_;
    ob_ = nullptr;
    return ob;
  }

 private:
  object_t *ob_ = nullptr;
};

// Whether ob can take n more references.
inline bool has_ref_room(const object_t *ob, uint32_t n) { return ob->ref <= 0xFFFFFFFFu - n; }

// Raises the error add_ref raises for ob's count at its limit, unless ob
// (may be null) can take n more references; takes none.  A record that
// cannot afford a holder per count (a call-out) checks them all before it
// is made and takes them once nothing else can fail.
[[noreturn]] void refuse_ref(const object_t *ob);
inline void check_ref_room(const object_t *ob, uint32_t n) {
  if (ob && __builtin_expect(!has_ref_room(ob, n), 0)) refuse_ref(ob);
}

// Holds the objects directly inside ob, in inventory order.
inline void hold_inventory(object_holder_t &held, object_t *ob) {
  for (object_t *x = ob->contains; x; x = x->next_inv) held.hold(x);
}

// Is x, taken from env's inventory snapshot, still there and not destructed?
inline bool still_inside(const object_t *x, const object_t *env) {
  return x->super == env && !(x->flags & O_DESTRUCTED);
}
