// Variables that share a name within one object, told apart by their order.
//
// An object holds several variables of one name when a program is inherited
// along several paths (each path brings its own copy) or when two inherited
// programs each define the name.  Anything that carries variables by name
// (a save file, a recompile) matches them by position instead: the n-th
// variable of a name in layout order goes with the n-th of that name on the
// other side.  When the other side has fewer, the surplus goes with its last
// one, so a name held once behaves as a plain name lookup.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

template <class T>
class same_name_copies_t {
 public:
  // Appends the next copy of name in layout order; name must outlive this.
  void add(std::string_view name, T copy) { copies_[name].copies.push_back(copy); }

  // How many copies of name were added.
  size_t count(std::string_view name) const {
    auto it = copies_.find(name);
    return it == copies_.end() ? 0 : it->second.copies.size();
  }

  // The copy matching the next occurrence of name (the first call gives the
  // first copy, the second the second, and so on, the surplus the last), or
  // nullptr when there is none.
  const T *next(std::string_view name) {
    auto it = copies_.find(name);
    if (it == copies_.end()) return nullptr;
    entry_t &e = it->second;
    size_t n = e.taken++;
    return &e.copies[n < e.copies.size() ? n : e.copies.size() - 1];
  }

 private:
  struct entry_t {
    std::vector<T> copies;  // in layout order
    size_t taken = 0;       // occurrences seen by next()
  };
  std::unordered_map<std::string_view, entry_t> copies_;
};
