// The object name table: every loaded object by its name, and for each base
// name (the name without clone number and extension) the loaded objects with
// that base name, so a blueprint and its clones are found with one lookup.
// Holds no references: an object's owner removes its entry before releasing
// it.  Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct object_t;
struct outbuffer_t;

class ObjectTable {
 public:
  // The table, created on first use and kept for the rest of the run.
  static ObjectTable *instance();

  // The object registered under exactly this name (no leading "/"), or null.
  object_t *find(std::string_view name) const;
  // Registers ob under name; a name already present is left as it is.
  void insert(std::string_view name, object_t *ob);
  // Unregisters name; an unknown name is ignored.
  void remove(std::string_view name);
  // Loaded objects whose base name is `base`, in insertion order, or null.
  const std::vector<object_t *> *children(const std::string &base) const;
  // Appends a status text (verbose 0: one line, 1: a block, else nothing) and
  // returns the estimated memory of the table in bytes.
  int showStatus(outbuffer_t *out, int verbose) const;

 private:
  ObjectTable();

  static ObjectTable *instance_;
  // Lookups by a view of the name make no copy of it.
  struct name_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, object_t *, name_hash, std::equal_to<>> objects_;
  std::unordered_map<std::string, std::vector<object_t *>, name_hash, std::equal_to<>> children_;
};

// Base name of an object name: leading "/" removed, everything from the first
// "#" removed, then trailing ".lpc" and ".c" removed repeatedly (a name no
// longer than the extension is kept).  Takes a std::string: glibc's
// basename(const char *) is a different function.
std::string basename(std::string name);
// The same as a view into name, which is never copied.
std::string_view basename_view(std::string_view name);
