// The object name table: every loaded object by its name, and for each base
// name (the name without clone number and extension) the loaded objects with
// that base name, so a blueprint and its clones are found with one lookup.
// Each registered object has one entry, taken from a pool of entries that
// are reused, and finds it through its table_entry field: registering a name
// allocates nothing once the pool has grown, and unregistering one is
// constant time however many clones share its base name.  Holds no
// references: an object's owner removes its entry before releasing it.  Main
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct object_t;
struct outbuffer_t;

class ObjectTable {
 public:
  // The table, created on first use and kept for the rest of the run.
  static ObjectTable *instance() { return instance_ ? instance_ : create(); }

  // The object registered under exactly this name (no leading "/"), or null.
  object_t *find(std::string_view name) const;
  // The object entry number e (an object's table_entry) is registered under,
  // when that name is exactly name; else null.  Any e is safe to ask about:
  // entries are reused, never freed, so a caller may keep one from an
  // earlier lookup to try before hashing the name.
  object_t *find_at(uint32_t e, const char *name) const;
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
  struct family_t;
  // One registered object.  Entries are named by their index in entries_
  // (0 names none); a free entry's next_named links the free list.
  struct entry_t {
    object_t *ob;
    const char *key;  // the name registered under: ob's obname when inserted, which
                      // stays the key while a vital object's obname is blanked
    size_t hash;      // of key
    family_t *family;
    uint32_t next_named;                  // next entry of the same bucket
    uint32_t prev_sibling, next_sibling;  // same base name, insertion order
  };

  ObjectTable();
  static ObjectTable *create();

  uint32_t *name_slot(std::string_view name, size_t hash) const;
  family_t **family_slot(std::string_view base, size_t hash) const;
  // The kin test and the reuse of a free entry are inline in insert; the
  // lookup by base name and the growth of the pool are not.
  family_t *family_of(std::string_view name, const object_t *kin);
  [[gnu::noinline]] family_t *family_by_name(std::string_view name);
  uint32_t new_entry();
  [[gnu::noinline]] uint32_t add_entry();
  void grow_names();
  void grow_families();
  void unlink(uint32_t e, uint32_t *slot);

  static ObjectTable *instance_;
  std::vector<entry_t> entries_;
  uint32_t free_entries_ = 0;
  // Bucket counts are powers of two so the hash is masked, not divided; each
  // table doubles when it holds more entries than buckets.
  uint32_t *names_;
  size_t name_buckets_;
  size_t num_names_ = 0;
  family_t **families_;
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
// name without its trailing ".lpc" and ".c", removed repeatedly (a name no
// longer than the extension is kept).
std::string_view without_extensions(std::string_view name);
