// An open-addressing hash table of record pointers, each found by a key the
// record itself carries (key_of(record)), so that an index costs no node per
// entry: one flat array of pointers, grown by powers of two.
// Linear probing; erasing shifts the following entries back, so there are no
// tombstones.  Keys are integers or pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

template <class T, class Key, Key (*key_of)(const T *)>
class pointer_table {
 public:
  pointer_table() = default;
  pointer_table(const pointer_table &) = delete;
  pointer_table &operator=(const pointer_table &) = delete;
  ~pointer_table() { std::free(slots_); }

  size_t size() const { return count_; }
  size_t capacity() const { return capacity_; }
  float load_factor() const { return capacity_ ? static_cast<float>(count_) / capacity_ : 0.0f; }

  // The slot holding the record with key k, or null.  The slot may be
  // overwritten with another record of the same key.
  T **find(Key k) const {
    if (!count_) return nullptr;
    for (size_t i = home(k);; i = (i + 1) & mask_) {
      if (!slots_[i]) return nullptr;
      if (key_of(slots_[i]) == k) return &slots_[i];
    }
  }

  // Makes room for one more record; false when memory ran out (the table is
  // then unchanged).  insert() after a true return cannot fail.
  bool reserve_one() {
    if ((count_ + 1) * 2 <= capacity_) return true;
    return rehash(capacity_ ? capacity_ * 2 : 16);
  }

  // The slot holding key k, or else the empty slot where a record of key k
  // goes (for insert_at); reserve_one() came first.
  T **find_or_free(Key k) {
    size_t i = home(k);
    while (slots_[i] && key_of(slots_[i]) != k) i = (i + 1) & mask_;
    return &slots_[i];
  }
  // Puts rec into the empty slot that find_or_free(key_of(rec)) returned,
  // with no change to the table in between.
  void insert_at(T **slot, T *rec) {
    *slot = rec;
    count_++;
  }

  // Adds a record whose key is not present; reserve_one() came first.
  void insert(T *rec) {
    size_t i = home(key_of(rec));
    while (slots_[i]) i = (i + 1) & mask_;
    slots_[i] = rec;
    count_++;
  }

  // Removes the record in slot (from find()).
  void erase(T **slot) {
    size_t i = static_cast<size_t>(slot - slots_);
    for (size_t j = (i + 1) & mask_; slots_[j]; j = (j + 1) & mask_) {
      size_t k = home(key_of(slots_[j]));
      // Move slots_[j] back into the hole at i unless its home lies
      // cyclically in (i, j], where the hole does not interrupt its probe.
      bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (!stays) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = nullptr;
    // An emptied table gives back its memory.  Short of that it keeps the
    // size of its peak: 16 bytes per entry of the peak at most, far less
    // than the records it indexed, and a draining table never rehashes.
    if (--count_ == 0) clear();
  }

  // Calls f(record) for every record; f must not change the table.
  template <class F>
  void for_each(F f) const {
    for (size_t i = 0; i < capacity_; i++) {
      if (slots_[i]) f(slots_[i]);
    }
  }

  void clear() {
    std::free(slots_);
    slots_ = nullptr;
    mask_ = 0;
    capacity_ = 0;
    shift_ = 64;
    count_ = 0;
  }

 private:
  size_t home(Key k) const {
    // Fibonacci hashing: consecutive integers and aligned pointers spread.
    return static_cast<size_t>((bits_of(k) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  static uint64_t bits_of(Key k) {
    if constexpr (std::is_pointer_v<Key>) {
      return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(k));
    } else {
      return static_cast<uint64_t>(k);
    }
  }

  bool rehash(size_t cap) {
    auto *fresh = static_cast<T **>(std::calloc(cap, sizeof(T *)));
    if (!fresh) return false;
    T **old = slots_;
    size_t old_cap = capacity_;
    slots_ = fresh;
    capacity_ = cap;
    mask_ = cap - 1;
    shift_ = 64 - __builtin_ctzll(cap);
    for (size_t i = 0; i < old_cap; i++) {
      if (old[i]) {
        size_t j = home(key_of(old[i]));
        while (slots_[j]) j = (j + 1) & mask_;
        slots_[j] = old[i];
      }
    }
    std::free(old);
    return true;
  }

  T **slots_ = nullptr;
  size_t mask_ = 0;  // capacity_ - 1; 0 with no slots
  size_t capacity_ = 0;
  int shift_ = 64;   // 64 - log2(capacity): home() keeps the top bits
  size_t count_ = 0;
};
