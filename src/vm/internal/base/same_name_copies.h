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
  void add(std::string_view name, T copy) { copies_[name].push_back(copy); }

  // How many copies of name were added.
  size_t count(std::string_view name) const {
    auto it = copies_.find(name);
    return it == copies_.end() ? 0 : it->second.size();
  }

  // The copy matching the next occurrence of name (the first call gives the
  // first copy, the second the second, and so on, the surplus the last), or
  // nullptr when there is none.
  const T *next(std::string_view name) {
    auto it = copies_.find(name);
    if (it == copies_.end()) return nullptr;
    size_t &n = taken_[it->first];
    const T *copy = &it->second[n < it->second.size() ? n : it->second.size() - 1];
    n++;
    return copy;
  }

 private:
  std::unordered_map<std::string_view, std::vector<T>> copies_;  // in layout order
  std::unordered_map<std::string_view, size_t> taken_;           // occurrences seen by next()
};
