#include "vm/internal/otable.h"

#include <cstring>
#include <sstream>

#include <fmt/format.h>

#include "base/internal/outbuf.h"
#include "vm/internal/base/object.h"

ObjectTable *ObjectTable::instance_ = nullptr;

ObjectTable::ObjectTable() {
  objects_.max_load_factor(1.0);
  children_.max_load_factor(1.0);
}

ObjectTable *ObjectTable::instance() {
  if (!instance_) instance_ = new ObjectTable();
  return instance_;
}

object_t *ObjectTable::find(std::string_view name) const {
  auto it = objects_.find(name);
  return it == objects_.end() ? nullptr : it->second;
}

void ObjectTable::insert(std::string_view name, object_t *ob) {
  if (!objects_.emplace(std::string(name), ob).second) return;
  std::string_view base = basename_view(name);
  auto list = children_.find(base);
  if (list == children_.end()) list = children_.emplace(std::string(base), std::vector<object_t *>()).first;
  list->second.push_back(ob);
}

void ObjectTable::remove(std::string_view name) {
  auto it = objects_.find(name);
  if (it == objects_.end()) return;
  objects_.erase(it);

  auto list = children_.find(basename_view(name));
  if (list == children_.end()) return;
  auto &obs = list->second;
  for (auto ob = obs.begin(); ob != obs.end(); ++ob) {
    if ((*ob)->obname && name == (*ob)->obname) {
      obs.erase(ob);
      break;
    }
  }
  if (obs.empty()) children_.erase(list);
}

const std::vector<object_t *> *ObjectTable::children(const std::string &base) const {
  auto it = children_.find(base);
  return it == children_.end() ? nullptr : &it->second;
}

int ObjectTable::showStatus(outbuffer_t *out, int verbose) const {
  size_t n = objects_.size();
  size_t buckets = objects_.bucket_count();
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
