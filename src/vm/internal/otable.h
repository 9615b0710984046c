// The object name table: every loaded object by its name, and for each base
// name (the name without clone number and extension) the loaded objects with
// that base name, so a blueprint and its clones are found with one lookup.
// The table is intrusive: an object's links live in its own record (the
// table_* and sibling fields of object_t), so registering a name allocates
// nothing and unregistering one is constant time however many clones share
// its base name.  Holds no references: an object's owner removes its entry
// before releasing it.  Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct object_t;
struct outbuffer_t;

// The loaded objects of one base name, in insertion order (linked through
// object_t::next_sibling / prev_sibling).
struct object_family_t {
  object_family_t *next_hashed;  // next family in the same bucket
  size_t hash;                   // hash of name
  object_t *first, *last;
  size_t name_len;
  char name[1];  // the base name, NUL-terminated; the record is allocated to fit
};

class ObjectTable {
 public:
  // The table, created on first use and kept for the rest of the run.
  static ObjectTable *instance();

  // The object registered under exactly this name (no leading "/"), or null.
  object_t *find(std::string_view name) const;
  // Registers ob under its current obname, which must stay allocated while
  // it is registered (whoever renames a registered object removes it
  // first).  A name already present is left as it is and ob stays out.
  // `kin`, when given, is an object that probably shares ob's base name (a
  // clone's blueprint): its base-name list is taken without a lookup when
  // ob's name is that base name followed by "#".
  void insert(object_t *ob, const object_t *kin = nullptr);
  // Unregisters whatever object is registered under name; an unknown name
  // is ignored.
  void remove(std::string_view name);
  // Unregisters ob itself if it is registered (under whatever name).
  void remove(object_t *ob);
  // Loaded objects whose base name is `base`, in insertion order.
  std::vector<object_t *> children(std::string_view base) const;
  // Appends a status text (verbose 0: one line, 1: a block, else nothing) and
  // returns the estimated memory of the table in bytes.
  int showStatus(outbuffer_t *out, int verbose) const;

 private:
  ObjectTable();

  object_t **name_slot(std::string_view name, size_t hash) const;
  object_family_t **family_slot(std::string_view base, size_t hash) const;
  object_family_t *family_of(std::string_view name, const object_t *kin);
  void grow_names();
  void grow_families();
  void unlink(object_t *ob, object_t **slot);

  static ObjectTable *instance_;
  // Bucket counts are powers of two so the hash is masked, not divided; each
  // table doubles when it holds more entries than buckets.
  object_t **names_;
  size_t name_buckets_;
  size_t num_names_ = 0;
  object_family_t **families_;
  size_t family_buckets_;
  size_t num_families_ = 0;
};

// Base name of an object name: leading "/" removed, everything from the first
// "#" removed, then trailing ".lpc" and ".c" removed repeatedly (a name no
// longer than the extension is kept).  Takes a std::string: glibc's
// basename(const char *) is a different function.
std::string basename(std::string name);
// The same as a view into name, which is never copied.
std::string_view basename_view(std::string_view name);
