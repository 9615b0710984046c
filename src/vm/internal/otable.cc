#include "vm/internal/otable.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fmt/format.h>

#include "base/internal/outbuf.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"

ObjectTable *ObjectTable::instance_ = nullptr;

// The loaded objects of one base name, in insertion order.
struct ObjectTable::family_t {
  family_t *next_hashed;  // next family in the same bucket
  size_t hash;            // of name
  uint32_t first, last;   // entries
  size_t name_len;
  char name[1];  // the base name, NUL-terminated; the record is allocated to fit
};

namespace {

constexpr size_t kInitialBuckets = 256;

// Hash of a name, eight bytes at a time: names are short, and the general
// byte hash spends most of its time on setup and tail.  The last word of a
// name of eight bytes or more overlaps the one before it; the final mix
// spreads every input bit over the low bits that select a bucket.
size_t name_hash(std::string_view s) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const char *p = s.data();
  size_t n = s.size();
  uint64_t h = n * kMul;
  uint64_t w;
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&w, p + i, 8);
      h = (h ^ w) * kMul;
      h ^= h >> 32;
    }
    std::memcpy(&w, p + n - 8, 8);
  } else {
    w = 0;
    for (size_t i = 0; i < n; i++) {
      w |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    }
  }
  h = (h ^ w) * kMul;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<size_t>(h);
}

// key (NUL-terminated) holds exactly the bytes of name.
bool same_text(const char *key, std::string_view name) {
  return std::strncmp(key, name.data(), name.size()) == 0 && key[name.size()] == '\0';
}

template <typename T>
T *new_buckets(size_t n) {
  auto *b = static_cast<T *>(std::calloc(n, sizeof(T)));
  if (!b) fatal("Object name table: out of memory for %zu buckets.\n", n);
  return b;
}

}  // namespace

ObjectTable::ObjectTable()
    : entries_(1),
      names_(new_buckets<uint32_t>(kInitialBuckets)),
      name_buckets_(kInitialBuckets),
      families_(new_buckets<family_t *>(kInitialBuckets)),
      family_buckets_(kInitialBuckets) {}

ObjectTable *ObjectTable::create() {
  instance_ = new ObjectTable();
  return instance_;
}

// The link that holds the entry registered under name, or the 0 link at the
// end of its bucket.
uint32_t *ObjectTable::name_slot(std::string_view name, size_t hash) const {
  uint32_t *slot = &names_[hash & (name_buckets_ - 1)];
  while (*slot) {
    const entry_t &e = entries_[*slot];
    if (e.hash == hash && same_text(e.key, name)) break;
    slot = const_cast<uint32_t *>(&e.next_named);
  }
  return slot;
}

ObjectTable::family_t **ObjectTable::family_slot(std::string_view base, size_t hash) const {
  family_t **slot = &families_[hash & (family_buckets_ - 1)];
  while (*slot && !((*slot)->hash == hash && (*slot)->name_len == base.size() &&
                    std::memcmp((*slot)->name, base.data(), base.size()) == 0)) {
    slot = &(*slot)->next_hashed;
  }
  return slot;
}

void ObjectTable::grow_names() {
  size_t n = name_buckets_ * 2;
  uint32_t *b = new_buckets<uint32_t>(n);
  for (size_t i = 0; i < name_buckets_; i++) {
    for (uint32_t e = names_[i], next; e; e = next) {
      next = entries_[e].next_named;
      uint32_t *head = &b[entries_[e].hash & (n - 1)];
      entries_[e].next_named = *head;
      *head = e;
    }
  }
  std::free(names_);
  names_ = b;
  name_buckets_ = n;
}

void ObjectTable::grow_families() {
  size_t n = family_buckets_ * 2;
  family_t **b = new_buckets<family_t *>(n);
  for (size_t i = 0; i < family_buckets_; i++) {
    for (family_t *f = families_[i], *next; f; f = next) {
      next = f->next_hashed;
      family_t **head = &b[f->hash & (n - 1)];
      f->next_hashed = *head;
      *head = f;
    }
  }
  std::free(families_);
  families_ = b;
  family_buckets_ = n;
}

object_t *ObjectTable::find(std::string_view name) const {
  uint32_t e = *name_slot(name, name_hash(name));
  return e ? entries_[e].ob : nullptr;
}

object_t *ObjectTable::find_at(uint32_t e, const char *name) const {
  if (e == 0 || e >= entries_.size()) return nullptr;
  const entry_t &entry = entries_[e];
  return entry.ob && std::strcmp(entry.key, name) == 0 ? entry.ob : nullptr;
}

// The family of a new name, created when its base name is new.  A family's
// name holds no "#", so a name that is kin's family name and then "#" has
// that base name.
inline ObjectTable::family_t *ObjectTable::family_of(std::string_view name, const object_t *kin) {
  if (kin && kin->table_entry) {
    family_t *family = entries_[kin->table_entry].family;
    size_t n = family->name_len;
    if (name.size() > n && name[n] == '#' && std::memcmp(name.data(), family->name, n) == 0) {
      return family;
    }
  }
  return family_by_name(name);
}

ObjectTable::family_t *ObjectTable::family_by_name(std::string_view name) {
  std::string_view base = basename_view(name);
  size_t base_hash = name_hash(base);
  family_t **slot = family_slot(base, base_hash);
  if (*slot) return *slot;
  auto *family =
      static_cast<family_t *>(std::malloc(offsetof(family_t, name) + base.size() + 1));
  if (!family) fatal("Object name table: out of memory.\n");
  family->next_hashed = nullptr;
  family->hash = base_hash;
  family->first = family->last = 0;
  family->name_len = base.size();
  std::memcpy(family->name, base.data(), base.size());
  family->name[base.size()] = '\0';
  *slot = family;
  if (++num_families_ > family_buckets_) grow_families();
  return family;
}

// A free entry, reused or added to the pool (which may move the pool).  The
// reuse is inline: once the pool has grown it is the only case.
inline uint32_t ObjectTable::new_entry() {
  if (uint32_t e = free_entries_) {
    free_entries_ = entries_[e].next_named;
    return e;
  }
  return add_entry();
}

uint32_t ObjectTable::add_entry() {
  if (entries_.size() > UINT32_MAX - 1) fatal("Object name table: too many objects.\n");
  entries_.emplace_back();
  return static_cast<uint32_t>(entries_.size() - 1);
}

void ObjectTable::insert(object_t *ob, const object_t *kin) {
  if (ob->table_entry) return;
  std::string_view name(ob->obname);
  size_t hash = name_hash(name);
  // The entry is taken first: taking it may move the pool, and with it the
  // link that name_slot returns.
  uint32_t e = new_entry();
  uint32_t *slot = name_slot(name, hash);
  if (*slot) {
    entries_[e].next_named = free_entries_;
    free_entries_ = e;
    return;
  }
  *slot = e;
  entry_t &entry = entries_[e];
  entry.ob = ob;
  entry.key = ob->obname;
  entry.hash = hash;
  entry.family = family_of(name, kin);
  entry.next_named = 0;
  ob->table_entry = e;
  if (++num_names_ > name_buckets_) grow_names();

  family_t *family = entry.family;
  entry.next_sibling = 0;
  entry.prev_sibling = family->last;
  if (family->last) {
    entries_[family->last].next_sibling = e;
  } else {
    family->first = e;
  }
  family->last = e;
}

// Takes entry e, which *slot holds, out of its bucket and its family and
// frees it; a family left empty goes.
void ObjectTable::unlink(uint32_t e, uint32_t *slot) {
  entry_t &entry = entries_[e];
  *slot = entry.next_named;
  num_names_--;
  entry.ob->table_entry = 0;

  family_t *family = entry.family;
  if (entry.prev_sibling) {
    entries_[entry.prev_sibling].next_sibling = entry.next_sibling;
  } else {
    family->first = entry.next_sibling;
  }
  if (entry.next_sibling) {
    entries_[entry.next_sibling].prev_sibling = entry.prev_sibling;
  } else {
    family->last = entry.prev_sibling;
  }
  entry = entry_t{};
  entry.next_named = free_entries_;
  free_entries_ = e;
  if (family->first) return;

  family_t **fslot = &families_[family->hash & (family_buckets_ - 1)];
  while (*fslot != family) fslot = &(*fslot)->next_hashed;
  *fslot = family->next_hashed;
  num_families_--;
  std::free(family);
}

void ObjectTable::remove(std::string_view name) {
  uint32_t *slot = name_slot(name, name_hash(name));
  if (*slot) unlink(*slot, slot);
}

void ObjectTable::remove(object_t *ob) {
  uint32_t e = ob->table_entry;
  if (!e) return;
  uint32_t *slot = &names_[entries_[e].hash & (name_buckets_ - 1)];
  while (*slot != e) slot = &entries_[*slot].next_named;
  unlink(e, slot);
}

std::vector<object_t *> ObjectTable::children(std::string_view base) const {
  std::vector<object_t *> list;
  family_t *family = *family_slot(base, name_hash(base));
  if (!family) return list;
  for (uint32_t e = family->first; e; e = entries_[e].next_sibling) list.push_back(entries_[e].ob);
  return list;
}

int ObjectTable::showStatus(outbuffer_t *out, int verbose) const {
  size_t n = num_names_;
  size_t buckets = name_buckets_;
  int memory = static_cast<int>(n * 8);
  if (verbose == 0) {
    outbuf_add(out, fmt::format("{:<20s} {:>8d} {:>8d} (buckets {:d})\n", "oname htable", n,
                                n * 8, buckets)
                        .c_str());
  } else if (verbose == 1) {
    std::ostringstream os;
    os << "Object name hash table status:\n"
       << "------------------------------\n"
       << "Elements:        " << n << "\n"
       << "Memory(bytes):     " << n * 8 << "\n"
       << "Bucket count:    " << buckets << "\n"
       << "Load factor:     " << static_cast<float>(n) / static_cast<float>(buckets) << "\n";
    outbuf_add(out, os.str().c_str());
  }
  return memory;
}

std::string basename(std::string name) { return std::string(basename_view(name)); }

std::string_view basename_view(std::string_view name) {
  size_t start = name.find_first_not_of('/');
  name.remove_prefix(start == std::string_view::npos ? name.size() : start);
  size_t hash = name.find('#');
  if (hash != std::string_view::npos) name = name.substr(0, hash);
  return without_extensions(name);
}

std::string_view without_extensions(std::string_view name) {
  for (;;) {
    size_t len = name.size();
    if (len >= 5 && name.compare(len - 4, 4, ".lpc") == 0) {
      name.remove_suffix(4);
    } else if (len >= 3 && name.compare(len - 2, 2, ".c") == 0) {
      name.remove_suffix(2);
    } else {
      return name;
    }
  }
}
