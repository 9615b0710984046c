// Counts the engine's merge work from the shapes of the two texts: the
// objects, their members in order, which values are objects, arrays or
// null, and how many of the engine's nodes each takes.
// Reading the shapes is lenient (it accepts anything the engine's parser
// accepts and more), and the count follows the engine's merge member by
// member, so a merge is judged by the work it really does.
#include "packages/db/json_merge_work.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// The engine refuses text nested deeper than this.
constexpr size_t kMaxDepth = 2000;

enum class kind_t : uint8_t { other, null, object, array };

// Steps of each kind, about a nanosecond each on an ordinary machine,
// measured against the engine's merge on names of one length and of many,
// short and long, alike and random.  The engine reads a target object's
// members in order up to the first of the patch member's name, comparing
// the lengths of the names first and, where they agree, their bytes up to
// the first that differs, a vector of kChunk bytes at a time.
constexpr uint64_t kStepsPerRead = 1;     // a target member read by a lookup
constexpr uint64_t kStepsPerCompare = 2;  // more when the lengths agree
constexpr uint64_t kStepsPerChunk = 1;    // more per whole chunk found equal
constexpr uint64_t kStepsPerVisit = 1;    // a patch member visited to drop nulls
// Stepping over a value that is an array or an object waits for its node
// count to be read before the next member can be.  Where the members of
// the object that holds it do not stay in the processor's cache, the wait
// grows with the distance stepped, up to a read from memory.  The engine
// keeps a node of 16 bytes for each value and each name, so a member's
// name starts 16 bytes times the nodes of the members before it after the
// object's first.
constexpr uint64_t kStepsPerHop = 4;
constexpr uint64_t kMaxStepsPerHop = 20;
constexpr uint64_t kNodeBytes = 16;
// The cache that keeps them: of 64-byte lines in 16 ways, its sets chosen
// by the address modulo 128 KiB (2 MiB in all).  Members whose distances
// share a large power of two fall in few of its sets, and stay only while
// half of those sets' lines hold them.
constexpr uint64_t kCacheLineBytes = 64, kCacheWays = 16, kCacheSetSpan = uint64_t{1} << 17;
// A member read that goes otherwise than the one before can cost the
// processor a wrong guess.  Where the outcomes come in a random order, the
// wrong guesses number up to the rarer outcome's count: of the names of the
// same length or not, at each chunk of those that go on or stop, and of
// the values stepped over or not.
constexpr uint64_t kStepsPerGuess = 6;
constexpr size_t kChunk = 32;

uint64_t guesses(uint64_t go_on, uint64_t stop) { return kStepsPerGuess * std::min(go_on, stop); }

bool is_container(kind_t kind) { return kind == kind_t::object || kind == kind_t::array; }

// The steps of stepping over a value of `kind` and value_nodes nodes, in an
// object whose members stay in the cache or not.
uint64_t hop(kind_t kind, uint32_t value_nodes, bool cached) {
  if (!is_container(kind)) return 0;
  if (cached) return kStepsPerHop;
  return std::min<uint64_t>(kMaxStepsPerHop, 3 + value_nodes / 3);
}

// Whether count members, whose nodes (each name with its value) are all
// multiples of `stride` nodes, stay in the cache.
bool stays_cached(uint64_t count, uint64_t stride) {
  uint64_t apart = std::gcd(stride * kNodeBytes, kCacheSetSpan);
  uint64_t sets = kCacheSetSpan / std::max(apart, kCacheLineBytes);
  return 2 * count <= kCacheWays * sets;
}

struct member_t {
  std::string_view key;  // the bytes between the quotes, escapes as written
  kind_t kind;           // of the value
  uint32_t object;       // the value's index in objects, when it is one
  uint32_t nodes;        // the engine's nodes for the value and all within it
};

struct object_t {
  uint32_t first = 0, count = 0;  // its members are members[first, first + count)
  bool cached = true;             // whether its members stay in the cache
  // The steps of the engine's walk that drops the nulls of this object:
  // its members visited, the arrays among their values stepped over, and
  // the objects among them entered (a call each) and walked in turn.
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
    size_t opened;         // the nodes counted before its own
  };
  std::vector<frame_t> stack;
  std::vector<member_t> pending;  // members of the open objects, innermost last
  size_t nodes = 0;               // the engine's nodes so far: a value or a name each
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
      nodes++;
      stack.back().key = key;
      want = kValue;
      continue;
    }
    kind_t kind = kind_t::other;  // of the value read whole in this round
    uint32_t object = 0;
    uint32_t value_nodes = 1;
    if (want == kValue) {
      if (c == '{' || c == '[') {
        if (stack.size() >= kMaxDepth) return false;
        frame_t f{c == '{', 0, pending.size(), {}, nodes++};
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
      nodes++;
    } else {  // after a value, or in an empty container: a comma or its end
      frame_t &top = stack.back();
      if (c == ',' && !empty) {
        i++;
        want = top.is_object ? kKey : kValue;
        continue;
      }
      if (c != (top.is_object ? '}' : ']')) return false;
      i++;
      value_nodes = static_cast<uint32_t>(nodes - top.opened);
      if (top.is_object) {
        object_t &o = shape.objects[top.object];
        o.first = static_cast<uint32_t>(shape.members.size());
        o.count = static_cast<uint32_t>(pending.size() - top.pending);
        uint64_t stride = 0;
        for (size_t k = top.pending; k < pending.size(); k++)
          stride = std::gcd(stride, uint64_t{1} + pending[k].nodes);
        o.cached = stays_cached(o.count, stride);
        o.null_walk = kStepsPerVisit * o.count;
        for (size_t k = top.pending; k < pending.size(); k++) {
          const member_t &m = pending[k];
          if (m.kind == kind_t::object)
            o.null_walk += kStepsPerVisit + shape.objects[m.object].null_walk;
          else
            o.null_walk += hop(m.kind, m.nodes, o.cached);
          shape.members.push_back(m);
        }
        pending.resize(top.pending);
        kind = kind_t::object;
        object = top.object;
      } else {
        kind = kind_t::array;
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
    if (stack.back().is_object) pending.push_back({stack.back().key, kind, object, value_nodes});
    want = kAfterValue;
  }
}

// The lookups of one target object.
struct target_keys_t {
  // Each key -> the index of its first member of that key.
  std::unordered_map<std::string_view, uint32_t> first;
  // Each key length -> the indices of the members of that length, in order.
  std::unordered_map<size_t, std::vector<uint32_t>> of_length;
  // For the first k members: the steps of stepping over their values, and
  // how many of those are arrays or objects.
  std::vector<uint64_t> hops;
  std::vector<uint32_t> containers;
  // A lookup of a key at least a chunk long: what comparing it with the
  // members of its length it passed over costs is counted after the merge
  // is followed (long_compares).
  struct long_lookup_t {
    std::string_view key;
    uint32_t passed;    // members read before the one found, or all
    uint32_t compared;  // of those, the ones of the key's length
  };
  std::vector<long_lookup_t> long_lookups;
};

// The chunks of long keys compared with the target members their lookups
// passed over (all of which differ from the key), and the wrong guesses at
// each chunk.  Counted offline per target object: the members go into a
// tree of chunks in order, and each lookup reads the tree once the members
// it passed over are in, learning at each depth how many of them share its
// chunks up to there.
//
// The tree holds only what the engine compares: a member goes down it only
// along the keys of the lookups still to come (all of which pass over it),
// and a key is laid into it a chunk further only when a member reaches its
// end there.  So names alike in no lookup's key cost a step each, however
// long, as the engine's comparisons that stop at their first chunk do.
// Stops soon past bound.
uint64_t long_compares(const json_shape_t &target, const object_t &o,
                       std::vector<target_keys_t::long_lookup_t> &lookups, uint64_t bound) {
  std::stable_sort(lookups.begin(), lookups.end(),
                   [](const auto &a, const auto &b) { return a.passed < b.passed; });
  constexpr uint32_t kNoParent = UINT32_MAX;
  struct node_t {
    uint32_t parent;             // kNoParent at a root
    uint32_t depth;              // chunks from its root
    uint32_t reaching = 0;       // the members in that reach it
    uint32_t wanted = 0;         // the lookups to come laid through it
    std::vector<uint32_t> ends;  // lookups laid up to here, not further yet
  };
  // A node below a root is its parent's index and its chunk; the roots are
  // one per key length.
  struct child_key_t {
    uint32_t parent;
    std::string_view chunk;
    bool operator==(const child_key_t &) const = default;
  };
  struct child_hash_t {
    size_t operator()(const child_key_t &k) const {
      return std::hash<std::string_view>()(k.chunk) ^ (k.parent * 0x9e3779b97f4a7c15u);
    }
  };
  std::vector<node_t> tree;
  std::unordered_map<child_key_t, uint32_t, child_hash_t> children;
  std::unordered_map<size_t, uint32_t> roots;
  std::vector<uint32_t> laid_to(lookups.size());  // per lookup: the node its key is laid to
  std::vector<bool> done(lookups.size(), false);
  auto chunk = [](std::string_view name, uint32_t depth) {
    return name.substr(size_t{depth} * kChunk, kChunk);
  };
  auto has_chunk = [](std::string_view name, uint32_t depth) {
    return (size_t{depth} + 1) * kChunk <= name.size();
  };
  for (uint32_t i = 0; i < lookups.size(); i++) {
    auto [root, added] = roots.try_emplace(lookups[i].key.size(), static_cast<uint32_t>(tree.size()));
    if (added) tree.push_back({kNoParent, 0});
    tree[root->second].wanted++;
    tree[root->second].ends.push_back(i);
    laid_to[i] = root->second;
  }
  // Lays the keys that end at node n a chunk further.
  auto extend = [&](uint32_t n) {
    std::vector<uint32_t> ending = std::move(tree[n].ends);
    tree[n].ends.clear();
    uint32_t depth = tree[n].depth;
    for (uint32_t i : ending) {
      if (done[i] || !has_chunk(lookups[i].key, depth)) continue;
      auto [child, added] =
          children.try_emplace({n, chunk(lookups[i].key, depth)}, static_cast<uint32_t>(tree.size()));
      if (added) tree.push_back({n, depth + 1});
      tree[child->second].wanted++;
      tree[child->second].ends.push_back(i);
      laid_to[i] = child->second;
    }
  };
  uint64_t work = 0;
  uint32_t in = 0;
  for (uint32_t i = 0; i < lookups.size(); i++) {
    const auto &lookup = lookups[i];
    for (; in < lookup.passed; in++) {
      std::string_view name = target.members[o.first + in].key;
      auto root = roots.find(name.size());
      if (root == roots.end()) continue;
      for (uint32_t at = root->second; tree[at].wanted && has_chunk(name, tree[at].depth);) {
        if (!tree[at].ends.empty()) extend(at);
        auto child = children.find({at, chunk(name, tree[at].depth)});
        if (child == children.end() || !tree[child->second].wanted) break;
        at = child->second;
        tree[at].reaching++;
      }
    }
    uint64_t before = lookup.compared;  // compared up to this chunk
    uint32_t at = roots.at(lookup.key.size());
    for (uint32_t depth = 0; before && has_chunk(lookup.key, depth); depth++) {
      auto child = children.find({at, chunk(lookup.key, depth)});
      uint64_t equal = child == children.end() ? 0 : tree[child->second].reaching;
      work += kStepsPerChunk * equal + guesses(equal, before - equal);
      if (child != children.end()) at = child->second;
      before = equal;
    }
    // Done: the members to come no longer go down its key.
    done[i] = true;
    for (uint32_t n = laid_to[i]; n != kNoParent; n = tree[n].parent) tree[n].wanted--;
    if (work > bound) break;
  }
  return work;
}

// Follows the engine's merge of patch into target and adds up its work.
struct merge_counter_t {
  const json_shape_t &target, &patch;
  uint64_t bound;
  uint64_t work = 0;
  std::unordered_map<uint32_t, target_keys_t> by_object;  // of the target's objects
  // Per target member: removed or replaced by an earlier patch member,
  // after which the engine leaves it as it is.
  std::vector<bool> settled;

  merge_counter_t(const json_shape_t &t, const json_shape_t &p, uint64_t b)
      : target(t), patch(p), bound(b), settled(t.members.size()) {}

  target_keys_t &keys_of(uint32_t t) {
    auto [it, added] = by_object.try_emplace(t);
    if (added) {
      const object_t &o = target.objects[t];
      target_keys_t &keys = it->second;
      keys.first.reserve(o.count);
      keys.hops.assign(o.count + 1, 0);
      keys.containers.assign(o.count + 1, 0);
      for (uint32_t k = 0; k < o.count; k++) {
        const member_t &m = target.members[o.first + k];
        keys.first.try_emplace(m.key, k);
        keys.of_length[m.key.size()].push_back(k);
        keys.hops[k + 1] = keys.hops[k] + hop(m.kind, m.nodes, o.cached);
        keys.containers[k + 1] = keys.containers[k] + is_container(m.kind);
      }
    }
    return it->second;
  }

  // The steps of looking key up among the first `read` members of the
  // object of keys, the last of them the key's own when found.
  void count_lookup(target_keys_t &keys, std::string_view key, uint32_t read, bool found) {
    work += kStepsPerRead * read + keys.hops[read] +
            guesses(keys.containers[read], read - keys.containers[read]);
    auto same = keys.of_length.find(key.size());
    if (same == keys.of_length.end()) return;
    const std::vector<uint32_t> &at = same->second;
    uint32_t compared =
        static_cast<uint32_t>(std::lower_bound(at.begin(), at.end(), read) - at.begin());
    work += kStepsPerCompare * compared + guesses(compared, read - compared);
    if (key.size() < kChunk) return;
    // The member found is compared whole; those before it differ.
    if (found) work += kStepsPerChunk * (key.size() / kChunk);
    if (compared > found) keys.long_lookups.push_back({key, read - found, compared - found});
  }

  // Both are objects; nesting is bounded by kMaxDepth.
  void merge(uint32_t t, uint32_t p) {
    const object_t &to = target.objects[t], &po = patch.objects[p];
    target_keys_t &keys = keys_of(t);
    for (uint32_t k = 0; k < po.count && work <= bound; k++) {
      const member_t &pm = patch.members[po.first + k];
      auto found = keys.first.find(pm.key);
      if (found == keys.first.end()) {
        // Read every member; a member added drops the nulls of all of p.
        count_lookup(keys, pm.key, to.count, false);
        if (pm.kind != kind_t::null) work += po.null_walk;
        continue;
      }
      count_lookup(keys, pm.key, found->second + 1, true);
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

  // The comparisons of long names kept aside while following the merge.
  void count_long_compares() {
    for (auto &[t, k] : by_object) {
      if (work > bound) return;
      if (!k.long_lookups.empty())
        work += long_compares(target, target.objects[t], k.long_lookups, bound - work);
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
  counter.count_long_compares();
  return counter.work;
}
