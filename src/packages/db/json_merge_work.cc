// Counts the engine's merge work from the shapes of the two texts: the
// objects, their members in order and which values are objects or null.
// Reading the shapes is lenient (it accepts anything the engine's parser
// accepts and more), and the count follows the engine's merge member by
// member, so a merge is judged by the work it really does.
#include "packages/db/json_merge_work.h"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// The engine refuses text nested deeper than this.
constexpr size_t kMaxDepth = 2000;
// Reading a target member to compare its name costs the engine about twice
// as much as visiting a patch member to drop a null.
constexpr uint64_t kStepsPerRead = 2;

enum class kind_t : uint8_t { other, null, object };

struct member_t {
  std::string_view key;  // the bytes between the quotes, escapes as written
  kind_t kind;           // of the value
  uint32_t object;       // the value's index in objects, when it is one
};

struct object_t {
  uint32_t first = 0, count = 0;  // its members are members[first, first + count)
  // Members visited when the engine drops the nulls of this object: its
  // own and, recursively, those of the objects among its values.
  uint64_t null_walk = 0;
};

struct json_shape_t {
  std::vector<object_t> objects;
  std::vector<member_t> members;
  kind_t root = kind_t::other;
  uint32_t root_object = 0;
};

bool is_space(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Ends a number or a word: null, true and false are read as any other word.
bool ends_word(char c) {
  switch (c) {
    case ',':
    case ':':
    case '[':
    case ']':
    case '{':
    case '}':
    case '"':
      return true;
    default:
      return is_space(c);
  }
}

// Reads the shape of text into shape; false when it is surely malformed.
bool read_shape(std::string_view text, json_shape_t &shape) {
  struct frame_t {
    bool is_object;
    uint32_t object;       // its index in objects, for an object
    size_t pending;        // where its members start in `pending`
    std::string_view key;  // of the member whose value is being read
  };
  std::vector<frame_t> stack;
  std::vector<member_t> pending;  // members of the open objects, innermost last
  const char *z = text.data();
  size_t i = 0, n = text.size();
  auto skip_space = [&] {
    while (i < n && is_space(z[i])) i++;
  };
  // Skips the string that starts at i; false when it does not end.
  auto read_string = [&](std::string_view &contents) {
    size_t j = i + 1;
    for (;;) {
      const void *quote = memchr(z + j, '"', n - j);
      if (!quote) return false;
      j = static_cast<size_t>(static_cast<const char *>(quote) - z);
      size_t escapes = 0;  // the quote ends the string after an even number
      while (z[j - 1 - escapes] == '\\') escapes++;
      if (escapes % 2 == 0) break;
      j++;
    }
    contents = std::string_view(z + i + 1, j - i - 1);
    i = j + 1;
    return true;
  };
  enum { kValue, kFirstElement, kFirstKey, kKey, kAfterValue } want = kValue;
  for (;;) {
    skip_space();
    if (i >= n) return false;
    char c = z[i];
    bool empty = (want == kFirstElement && c == ']') || (want == kFirstKey && c == '}');
    if (want == kFirstElement && !empty) want = kValue;
    if (want == kFirstKey && !empty) want = kKey;
    if (want == kKey) {
      std::string_view key;
      if (c != '"' || !read_string(key)) return false;
      skip_space();
      if (i >= n || z[i] != ':') return false;
      i++;
      stack.back().key = key;
      want = kValue;
      continue;
    }
    kind_t kind = kind_t::other;  // of the value read whole in this round
    uint32_t object = 0;
    if (want == kValue) {
      if (c == '{' || c == '[') {
        if (stack.size() >= kMaxDepth) return false;
        frame_t f{c == '{', 0, pending.size(), {}};
        if (f.is_object) {
          f.object = static_cast<uint32_t>(shape.objects.size());
          shape.objects.emplace_back();
        }
        stack.push_back(f);
        i++;
        want = f.is_object ? kFirstKey : kFirstElement;
        continue;
      }
      if (c == '"') {
        std::string_view contents;
        if (!read_string(contents)) return false;
      } else if (ends_word(c)) {
        return false;
      } else {
        size_t j = i;
        while (j < n && !ends_word(z[j])) j++;
        if (j - i == 4 && memcmp(z + i, "null", 4) == 0) kind = kind_t::null;
        i = j;
      }
    } else {  // after a value, or in an empty container: a comma or its end
      frame_t &top = stack.back();
      if (c == ',' && !empty) {
        i++;
        want = top.is_object ? kKey : kValue;
        continue;
      }
      if (c != (top.is_object ? '}' : ']')) return false;
      i++;
      if (top.is_object) {
        object_t &o = shape.objects[top.object];
        o.first = static_cast<uint32_t>(shape.members.size());
        o.count = static_cast<uint32_t>(pending.size() - top.pending);
        o.null_walk = o.count;
        for (size_t k = top.pending; k < pending.size(); k++) {
          if (pending[k].kind == kind_t::object)
            o.null_walk += shape.objects[pending[k].object].null_walk;
          shape.members.push_back(pending[k]);
        }
        pending.resize(top.pending);
        kind = kind_t::object;
        object = top.object;
      }
      stack.pop_back();
    }
    // A value was read whole.
    if (stack.empty()) {
      shape.root = kind;
      shape.root_object = object;
      skip_space();
      return i == n;
    }
    if (stack.back().is_object) pending.push_back({stack.back().key, kind, object});
    want = kAfterValue;
  }
}

// Follows the engine's merge of patch into target and adds up its work.
struct merge_counter_t {
  const json_shape_t &target, &patch;
  uint64_t bound;
  uint64_t work = 0;
  // Per target object: each key -> the index of its first member of that
  // key, where the engine's lookup stops.
  std::unordered_map<uint32_t, std::unordered_map<std::string_view, uint32_t>> first_of_key;
  // Per target member: removed or replaced by an earlier patch member,
  // after which the engine leaves it as it is.
  std::vector<bool> settled;

  merge_counter_t(const json_shape_t &t, const json_shape_t &p, uint64_t b)
      : target(t), patch(p), bound(b), settled(t.members.size()) {}

  const std::unordered_map<std::string_view, uint32_t> &keys_of(uint32_t t) {
    auto [it, added] = first_of_key.try_emplace(t);
    if (added) {
      const object_t &o = target.objects[t];
      it->second.reserve(o.count);
      for (uint32_t k = 0; k < o.count; k++)
        it->second.try_emplace(target.members[o.first + k].key, k);
    }
    return it->second;
  }

  // Both are objects; nesting is bounded by kMaxDepth.
  void merge(uint32_t t, uint32_t p) {
    const object_t &to = target.objects[t], &po = patch.objects[p];
    const auto &keys = keys_of(t);
    for (uint32_t k = 0; k < po.count && work <= bound; k++) {
      const member_t &pm = patch.members[po.first + k];
      auto found = keys.find(pm.key);
      if (found == keys.end()) {
        // Read every member; a member added drops the nulls of all of p.
        work += kStepsPerRead * to.count;
        if (pm.kind != kind_t::null) work += po.null_walk;
        continue;
      }
      work += kStepsPerRead * (found->second + 1);
      uint32_t at = to.first + found->second;
      if (settled[at]) continue;
      const member_t &tm = target.members[at];
      if (pm.kind == kind_t::object && tm.kind == kind_t::object) {
        merge(tm.object, pm.object);
        continue;
      }
      // An object put in place of another value loses its nulls first.
      if (pm.kind == kind_t::object) work += patch.objects[pm.object].null_walk;
      settled[at] = true;
    }
  }
};

}  // namespace

uint64_t json_merge_work(const char *target, size_t target_len, const char *patch, size_t patch_len,
                         uint64_t bound) {
  // The engine reads each text up to its first NUL.
  auto upto_nul = [](const char *s, size_t n) {
    const void *nul = memchr(s, 0, n);
    return std::string_view(s, nul ? static_cast<const char *>(nul) - s : n);
  };
  json_shape_t t, p;
  if (!read_shape(upto_nul(target, target_len), t) || !read_shape(upto_nul(patch, patch_len), p))
    return 0;
  if (p.root != kind_t::object) return 0;
  if (t.root != kind_t::object) return p.objects[p.root_object].null_walk;
  merge_counter_t counter(t, p, bound);
  counter.merge(t.root_object, p.root_object);
  return counter.work;
}
