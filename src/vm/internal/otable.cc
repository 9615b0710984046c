#include "vm/internal/otable.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <sstream>

#include <fmt/format.h>

#include "base/internal/outbuf.h"
#include "vm/internal/base/object.h"

ObjectTable *ObjectTable::instance_ = nullptr;

namespace {

constexpr size_t kInitialBuckets = 256;

size_t hash_text(std::string_view s) { return std::hash<std::string_view>{}(s); }

// key (NUL-terminated) holds exactly the bytes of name.
bool same_text(const char *key, std::string_view name) {
  return std::strncmp(key, name.data(), name.size()) == 0 && key[name.size()] == '\0';
}

template <typename T>
T **new_buckets(size_t n) {
  auto **b = static_cast<T **>(std::calloc(n, sizeof(T *)));
  if (!b) throw std::bad_alloc();
  return b;
}

}  // namespace

ObjectTable::ObjectTable()
    : names_(new_buckets<object_t>(kInitialBuckets)),
      name_buckets_(kInitialBuckets),
      families_(new_buckets<object_family_t>(kInitialBuckets)),
      family_buckets_(kInitialBuckets) {}

ObjectTable *ObjectTable::instance() {
  if (!instance_) instance_ = new ObjectTable();
  return instance_;
}

// The link that holds the object registered under name, or the null link at
// the end of its bucket.
object_t **ObjectTable::name_slot(std::string_view name, size_t hash) const {
  object_t **slot = &names_[hash & (name_buckets_ - 1)];
  while (*slot && !((*slot)->table_hash == hash && same_text((*slot)->table_name, name))) {
    slot = &(*slot)->next_named;
  }
  return slot;
}

object_family_t **ObjectTable::family_slot(std::string_view base, size_t hash) const {
  object_family_t **slot = &families_[hash & (family_buckets_ - 1)];
  while (*slot && !((*slot)->hash == hash && (*slot)->name_len == base.size() &&
                    std::memcmp((*slot)->name, base.data(), base.size()) == 0)) {
    slot = &(*slot)->next_hashed;
  }
  return slot;
}

void ObjectTable::grow_names() {
  size_t n = name_buckets_ * 2;
  object_t **b = new_buckets<object_t>(n);
  for (size_t i = 0; i < name_buckets_; i++) {
    for (object_t *ob = names_[i], *next; ob; ob = next) {
      next = ob->next_named;
      object_t **head = &b[ob->table_hash & (n - 1)];
      ob->next_named = *head;
      *head = ob;
    }
  }
  std::free(names_);
  names_ = b;
  name_buckets_ = n;
}

void ObjectTable::grow_families() {
  size_t n = family_buckets_ * 2;
  object_family_t **b = new_buckets<object_family_t>(n);
  for (size_t i = 0; i < family_buckets_; i++) {
    for (object_family_t *f = families_[i], *next; f; f = next) {
      next = f->next_hashed;
      object_family_t **head = &b[f->hash & (n - 1)];
      f->next_hashed = *head;
      *head = f;
    }
  }
  std::free(families_);
  families_ = b;
  family_buckets_ = n;
}

object_t *ObjectTable::find(std::string_view name) const {
  return *name_slot(name, hash_text(name));
}

// The family of a new name, created when its base name is new.  A family's
// name holds no "#", so a name that is kin's family name and then "#" has
// that base name.
object_family_t *ObjectTable::family_of(std::string_view name, const object_t *kin) {
  if (kin && kin->family) {
    object_family_t *family = kin->family;
    size_t n = family->name_len;
    if (name.size() > n && name[n] == '#' && std::memcmp(name.data(), family->name, n) == 0) {
      return family;
    }
  }
  std::string_view base = basename_view(name);
  size_t base_hash = hash_text(base);
  object_family_t **slot = family_slot(base, base_hash);
  if (*slot) return *slot;
  auto *family = static_cast<object_family_t *>(
      std::malloc(offsetof(object_family_t, name) + base.size() + 1));
  if (!family) throw std::bad_alloc();
  family->next_hashed = nullptr;
  family->hash = base_hash;
  family->first = family->last = nullptr;
  family->name_len = base.size();
  std::memcpy(family->name, base.data(), base.size());
  family->name[base.size()] = '\0';
  *slot = family;
  if (++num_families_ > family_buckets_) grow_families();
  return family;
}

void ObjectTable::insert(object_t *ob, const object_t *kin) {
  if (ob->table_name) return;
  std::string_view name(ob->obname);
  size_t hash = hash_text(name);
  object_t **slot = name_slot(name, hash);
  if (*slot) return;
  ob->table_name = ob->obname;
  ob->table_hash = hash;
  ob->next_named = nullptr;
  *slot = ob;
  if (++num_names_ > name_buckets_) grow_names();

  object_family_t *family = family_of(name, kin);
  ob->family = family;
  ob->next_sibling = nullptr;
  ob->prev_sibling = family->last;
  if (family->last) {
    family->last->next_sibling = ob;
  } else {
    family->first = ob;
  }
  family->last = ob;
}

// Takes ob, which *slot holds, out of its bucket and its family; a family
// left empty goes.
void ObjectTable::unlink(object_t *ob, object_t **slot) {
  *slot = ob->next_named;
  num_names_--;
  ob->table_name = nullptr;
  ob->next_named = nullptr;

  object_family_t *family = ob->family;
  if (ob->prev_sibling) {
    ob->prev_sibling->next_sibling = ob->next_sibling;
  } else {
    family->first = ob->next_sibling;
  }
  if (ob->next_sibling) {
    ob->next_sibling->prev_sibling = ob->prev_sibling;
  } else {
    family->last = ob->prev_sibling;
  }
  ob->family = nullptr;
  ob->next_sibling = ob->prev_sibling = nullptr;
  if (family->first) return;

  object_family_t **fslot = &families_[family->hash & (family_buckets_ - 1)];
  while (*fslot != family) fslot = &(*fslot)->next_hashed;
  *fslot = family->next_hashed;
  num_families_--;
  std::free(family);
}

void ObjectTable::remove(std::string_view name) {
  object_t **slot = name_slot(name, hash_text(name));
  if (*slot) unlink(*slot, slot);
}

void ObjectTable::remove(object_t *ob) {
  if (!ob->table_name) return;
  object_t **slot = &names_[ob->table_hash & (name_buckets_ - 1)];
  while (*slot != ob) slot = &(*slot)->next_named;
  unlink(ob, slot);
}

std::vector<object_t *> ObjectTable::children(std::string_view base) const {
  std::vector<object_t *> list;
  object_family_t *family = *family_slot(base, hash_text(base));
  if (!family) return list;
  for (object_t *ob = family->first; ob; ob = ob->next_sibling) list.push_back(ob);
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
