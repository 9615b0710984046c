// instr, replace and the two-argument trim family, with the engine's results
// and in linear time.  Each follows the engine's rules for argument types,
// NULLs, empty arguments and errors step by step, so that an index or a
// constraint built on one of them stays consistent with files the engine
// wrote; only the search differs.
#include "packages/db/sqlite_functions.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "packages/db/json_merge_work.h"

namespace {

bool is_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The text of an argument, or null: for a NULL argument (the result stays
// NULL), or for a failed allocation, when the call fails as the engine's
// own would.
const unsigned char *arg_text(sqlite3_context *ctx, sqlite3_value *v) {
  const unsigned char *text = sqlite3_value_text(v);
  if (!text && sqlite3_value_type(v) != SQLITE_NULL) sqlite3_result_error_nomem(ctx);
  return text;
}

int length_limit(sqlite3_context *ctx) {
  return sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1);
}

// The offset of the first needle[0..m) in hay[from..n), or n when there is
// none; m is at least 1.  The window searched starts a little longer than the needle and
// doubles, so that each find costs time in proportion to how far it went,
// not to what is left of hay: a text with a match every few bytes is not
// read to its end once per match.
size_t find_from(const unsigned char *hay, size_t n, size_t from, const unsigned char *needle,
                 size_t m) {
  size_t window = 2 * m + 256;
  for (size_t at = from; n - at >= m;) {
    size_t end = n - at > window ? at + window : n;
    const void *hit = memmem(hay + at, end - at, needle, m);
    if (hit) return static_cast<size_t>(static_cast<const unsigned char *>(hit) - hay);
    if (end == n) break;
    at = end - (m - 1);  // a match may straddle the window's end
    window *= 2;
  }
  return n;
}

// Frees a copy made by sqlite3_value_dup.
struct value_copy_t {
  sqlite3_value *v = nullptr;
  ~value_copy_t() { sqlite3_value_free(v); }
};

// instr(X, Y): the 1-based position of the first Y in X, 0 when there is
// none, 1 for an empty Y.  Two blobs are searched byte by byte and count
// bytes; otherwise both are text, a match must start at a character (not at
// a continuation byte, except at the very start) and the position counts
// characters.  Y is found empty before its conversion to text and X's
// length is taken after it, as the engine does.
void instr_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
  int haystack_type = sqlite3_value_type(argv[0]);
  int needle_type = sqlite3_value_type(argv[1]);
  if (haystack_type == SQLITE_NULL || needle_type == SQLITE_NULL) return;
  int nhaystack = sqlite3_value_bytes(argv[0]);
  int nneedle = sqlite3_value_bytes(argv[1]);
  if (nneedle <= 0) {
    sqlite3_result_int(ctx, 1);
    return;
  }
  const unsigned char *haystack, *needle;
  bool is_text = true;
  value_copy_t haystack_copy, needle_copy;
  if (haystack_type == SQLITE_BLOB && needle_type == SQLITE_BLOB) {
    haystack = static_cast<const unsigned char *>(sqlite3_value_blob(argv[0]));
    needle = static_cast<const unsigned char *>(sqlite3_value_blob(argv[1]));
    is_text = false;
  } else if (haystack_type != SQLITE_BLOB && needle_type != SQLITE_BLOB) {
    haystack = sqlite3_value_text(argv[0]);
    needle = sqlite3_value_text(argv[1]);
  } else {
    // One blob and one other value: both are read as text, from copies so
    // that the arguments keep their types.
    haystack_copy.v = sqlite3_value_dup(argv[0]);
    needle_copy.v = sqlite3_value_dup(argv[1]);
    haystack = haystack_copy.v ? sqlite3_value_text(haystack_copy.v) : nullptr;
    needle = needle_copy.v ? sqlite3_value_text(needle_copy.v) : nullptr;
    if (!haystack || !needle) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
    nhaystack = sqlite3_value_bytes(haystack_copy.v);
    nneedle = sqlite3_value_bytes(needle_copy.v);
  }
  if (!needle || (nhaystack && !haystack)) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  int position = 0;
  if (nneedle <= nhaystack) {
    const unsigned char *found = nullptr;
    if (nneedle == 0) {
      // A blob of one byte read as text where text is UTF-16 has no
      // character left.  The engine then matches the NUL that ends the
      // needle: at the first NUL of the haystack, or at its end.
      const void *nul = memchr(haystack, 0, nhaystack);
      found = nul ? static_cast<const unsigned char *>(nul) : haystack + nhaystack;
    } else if (is_text && is_continuation(needle[0])) {
      // Only the start of the text is tried at a continuation byte.
      if (memcmp(haystack, needle, nneedle) == 0) found = haystack;
    } else {
      size_t at = find_from(haystack, nhaystack, 0, needle, nneedle);
      if (at < static_cast<size_t>(nhaystack)) found = haystack + at;
    }
    if (found) {
      position = 1;
      for (const unsigned char *p = haystack + 1; p <= found; p++)
        if (!is_text || !is_continuation(*p)) position++;
    }
  }
  sqlite3_result_int(ctx, position);
}

// replace(X, Y, Z): X with every Y, left to right and not overlapping,
// replaced by Z.  An empty Y (or one whose first byte is NUL) gives X itself,
// of its own type.
void replace_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
  const unsigned char *str = arg_text(ctx, argv[0]);
  if (!str) return;
  size_t nstr = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  const unsigned char *pattern = arg_text(ctx, argv[1]);
  if (!pattern) return;
  if (pattern[0] == 0) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  size_t npattern = static_cast<size_t>(sqlite3_value_bytes(argv[1]));
  const unsigned char *rep = arg_text(ctx, argv[2]);
  if (!rep) return;
  size_t nrep = static_cast<size_t>(sqlite3_value_bytes(argv[2]));
  // The engine allocates X's length plus one before it looks for Y.
  size_t limit = static_cast<size_t>(length_limit(ctx));
  if (nstr + 1 > limit) {
    sqlite3_result_error_toobig(ctx);
    return;
  }
  try {
    std::string out;
    out.reserve(nstr);
    size_t i = 0, at;
    while ((at = find_from(str, nstr, i, pattern, npattern)) < nstr) {
      out.append(reinterpret_cast<const char *>(str + i), at - i);
      out.append(reinterpret_cast<const char *>(rep), nrep);
      i = at + npattern;
      // The length of the whole result with the replacements made so far.
      if (out.size() + (nstr - i) > limit) {
        sqlite3_result_error_toobig(ctx);
        return;
      }
    }
    out.append(reinterpret_cast<const char *>(str + i), nstr - i);
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc &) {
    sqlite3_result_error_nomem(ctx);
  }
}

// Polynomial hashes modulo 2^61 - 1, with a base drawn once per process so
// that no text can be made to collide on purpose.  Adding a byte costs a
// multiplication, so the hash of each longer prefix of a text comes from
// the one before it.
constexpr uint64_t kHashPrime = (uint64_t{1} << 61) - 1;

uint64_t hash_base() {
  static const uint64_t base = [] {
    std::random_device seed;
    uint64_t b = (uint64_t{seed()} << 32) | seed();
    return 256 + b % (kHashPrime - 256);
  }();
  return base;
}

// The hash of a text followed by c, from h, the hash of the text.
uint64_t hash_add(uint64_t h, unsigned char c, uint64_t base) {
  unsigned __int128 x = static_cast<unsigned __int128>(h) * base + c + 1;
  uint64_t r = static_cast<uint64_t>(x & kHashPrime) + static_cast<uint64_t>(x >> 61);
  r = (r & kHashPrime) + (r >> 61);
  return r >= kHashPrime ? r - kHashPrime : r;
}

// The characters of a trim set.  The engine splits Y into characters (a byte
// from 0xc0 up with the continuation bytes after it; any other byte alone)
// and at every step removes the first character of Y, in Y's order, that
// matches there.  A character longer than one byte starts at a byte from
// 0xc0 up and goes on with continuation bytes, so at any place only the
// lengths up to the continuation bytes that follow such a byte can match;
// the hash of each is one step from the one before, and only a character
// that comes before the best found so far is compared byte by byte.
struct trim_set_t {
  int one_byte[256];  // index in Y of the first character of that byte
  uint64_t base = hash_base();
  size_t longest = 1;  // bytes of the longest character of Y
  // Characters of more than one byte, first occurrences only, in Y's order.
  struct wide_t {
    const unsigned char *at;
    size_t len;
    int index;  // in Y
    int next;   // the next one of the same key, or -1
  };
  std::vector<wide_t> wide;
  std::unordered_map<uint64_t, int> first_of_key;  // key -> its first in wide

  trim_set_t() { std::fill(std::begin(one_byte), std::end(one_byte), INT_MAX); }

  static uint64_t key(uint64_t hash, size_t len) { return hash ^ (len * 0x9e3779b97f4a7c15u); }

  void add(const unsigned char *at, size_t len, int index) {
    if (len == 1) {
      one_byte[at[0]] = std::min(one_byte[at[0]], index);
      return;
    }
    uint64_t h = 0;
    for (size_t k = 0; k < len; k++) h = hash_add(h, at[k], base);
    auto [it, added] = first_of_key.try_emplace(key(h, len), static_cast<int>(wide.size()));
    if (!added) {
      int last = it->second;
      for (int w = last; w >= 0; last = w, w = wide[w].next)
        if (wide[w].len == len && memcmp(wide[w].at, at, len) == 0) return;  // seen before
      wide[last].next = static_cast<int>(wide.size());
    }
    wide.push_back({at, len, index, -1});
    longest = std::max(longest, len);
  }

  // Index in Y of the character that is the `len` bytes at `at` (of hash h),
  // if it comes before `below`; INT_MAX otherwise.
  int match(const unsigned char *at, size_t len, uint64_t h, int below) const {
    auto it = first_of_key.find(key(h, len));
    if (it == first_of_key.end()) return INT_MAX;
    for (int w = it->second; w >= 0 && wide[w].index < below; w = wide[w].next)
      if (wide[w].len == len && memcmp(wide[w].at, at, len) == 0) return wide[w].index;
    return INT_MAX;
  }
};

// Bytes removed from the start of in[0..n) at one step; 0 when none.  A
// byte from 0xc0 up is read with the continuation bytes after it only here,
// and the step removes it, so each byte is read once.
size_t trim_left_step(const trim_set_t &set, const unsigned char *in, size_t n) {
  int best = set.one_byte[in[0]];
  size_t best_len = best == INT_MAX ? 0 : 1;
  if (in[0] >= 0xc0) {
    uint64_t h = hash_add(0, in[0], set.base);
    for (size_t len = 2; len <= n && len <= set.longest && is_continuation(in[len - 1]); len++) {
      h = hash_add(h, in[len - 1], set.base);
      int index = set.match(in, len, h, best);
      if (index < best) best = index, best_len = len;
    }
  }
  return best_len;
}

// trim(X, Y), ltrim(X, Y), rtrim(X, Y): X as text without the characters of
// Y at its start (user data bit 0), its end (bit 1) or both.
void trim_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
  const unsigned char *in = arg_text(ctx, argv[0]);
  if (!in) return;
  size_t nin = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  const unsigned char *chars = arg_text(ctx, argv[1]);
  if (!chars) return;
  int sides = static_cast<int>(reinterpret_cast<intptr_t>(sqlite3_user_data(ctx)));
  // The engine's split of Y into characters; returns the end of the one at z.
  auto next_char = [](const unsigned char *z) {
    if (*z++ >= 0xc0)
      while (is_continuation(*z)) z++;
    return z;
  };
  int64_t count = 0;
  for (const unsigned char *z = chars; *z; z = next_char(z)) count++;
  // The engine keeps a pointer and a length per character of Y, and fails as
  // it does when they would be longer than a value may be.
  if (count * static_cast<int64_t>(sizeof(char *) + sizeof(unsigned)) > length_limit(ctx)) {
    sqlite3_result_error_toobig(ctx);
    return;
  }
  try {
    trim_set_t set;
    int index = 0;
    for (const unsigned char *z = chars; *z; index++) {
      const unsigned char *c = z;
      z = next_char(z);
      set.add(c, static_cast<size_t>(z - c), index);
    }
    if (count > 0 && (sides & 1)) {
      while (nin > 0) {
        size_t len = trim_left_step(set, in, nin);
        if (!len) break;
        in += len;
        nin -= len;
      }
    }
    if (count > 0 && (sides & 2)) {
      // Besides a one-byte character, only one that starts at the byte from
      // 0xc0 up before the continuation bytes ending the text can match.
      // Those bytes are counted once, and the hashes of the first bytes from
      // that one taken once, then kept as bytes go: a text ending in a long
      // run of them loses one byte per step.
      constexpr size_t kUncounted = SIZE_MAX;
      size_t tail = kUncounted;
      std::vector<uint64_t> lead_hash;  // [k]: of the k + 1 bytes from that byte
      while (nin > 0) {
        if (tail == kUncounted) {
          for (tail = 0; tail < nin && is_continuation(in[nin - 1 - tail]);) tail++;
          lead_hash.clear();
          if (tail > 0 && tail < nin && in[nin - 1 - tail] >= 0xc0) {
            const unsigned char *lead = in + nin - 1 - tail;
            uint64_t h = 0;
            for (size_t k = 0; k < std::min(tail + 1, set.longest); k++)
              lead_hash.push_back(h = hash_add(h, lead[k], set.base));
          }
        }
        int best = set.one_byte[in[nin - 1]];
        size_t len = best == INT_MAX ? 0 : 1;
        size_t wide = tail + 1;
        if (tail > 0 && wide <= lead_hash.size() &&
            set.match(in + nin - wide, wide, lead_hash[wide - 1], best) < best)
          len = wide;
        if (!len) break;
        nin -= len;
        tail = len <= tail ? tail - len : kUncounted;
      }
    }
    sqlite3_result_text64(ctx, reinterpret_cast<const char *>(in), nin, SQLITE_TRANSIENT,
                          SQLITE_UTF8);
  } catch (const std::bad_alloc &) {
    sqlite3_result_error_nomem(ctx);
  }
}

// json_patch(T, P): the engine's merge finds each member of P among those
// of T at the same place by reading them in order, and drops the nulls of
// all of P again for every member it adds to T, so two objects of some ten
// thousand members, or one such patch of an empty object, take seconds in
// one step of the engine.  The engine's own function does every merge
// whose work stays within kMaxMergeWork steps (about a nanosecond each, so
// at most about half a second); past it the call fails at once.
constexpr uint64_t kMaxMergeWork = uint64_t{1} << 28;

// A private connection of this thread, where json_patch and json_valid are
// still the engine's own; closed when the thread ends.
struct engine_json_t {
  sqlite3 *db = nullptr;
  sqlite3_stmt *patch = nullptr;  // json_patch(?1, ?2)
  sqlite3_stmt *valid = nullptr;  // whether both are JSON the engine reads
  ~engine_json_t() {
    sqlite3_finalize(patch);
    sqlite3_finalize(valid);
    sqlite3_close(db);
  }
  bool ready() {
    if (valid) return true;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY;
    if (!db && sqlite3_open_v2(":memory:", &db, flags, nullptr) != SQLITE_OK) return false;
    // The caller's connection holds the result to its own bound.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, INT_MAX);
    if (!patch &&
        sqlite3_prepare_v2(db, "SELECT json_patch(?1, ?2)", -1, &patch, nullptr) != SQLITE_OK)
      return false;
    return sqlite3_prepare_v2(db, "SELECT json_valid(?1) AND json_valid(?2)", -1, &valid,
                              nullptr) == SQLITE_OK;
  }
  // Runs stmt on the two texts (null for NULL); its value, or null when it
  // failed, with the error set on ctx.  Valid until stmt is reset.
  sqlite3_value *run(sqlite3_context *ctx, sqlite3_stmt *stmt, const unsigned char *const text[2],
                     const int bytes[2]) {
    for (int k = 0; k < 2; k++) {
      if (text[k])
        sqlite3_bind_text(stmt, k + 1, reinterpret_cast<const char *>(text[k]), bytes[k],
                          SQLITE_STATIC);
      else
        sqlite3_bind_null(stmt, k + 1);
    }
    if (sqlite3_step(stmt) == SQLITE_ROW) return sqlite3_column_value(stmt, 0);
    int rc = sqlite3_reset(stmt);
    if (rc == SQLITE_NOMEM)
      sqlite3_result_error_nomem(ctx);
    else if (rc == SQLITE_TOOBIG)
      sqlite3_result_error_toobig(ctx);
    else
      sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
    return nullptr;
  }
  void done(sqlite3_stmt *stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

constexpr int kJsonSubtype = 'J';  // marks a value as JSON for the json functions

void json_patch_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
  // Each argument is read as text in place, as the engine reads it; a NULL
  // target gives NULL before the patch is read.
  const unsigned char *text[2] = {arg_text(ctx, argv[0]), nullptr};
  if (!text[0]) return;
  text[1] = arg_text(ctx, argv[1]);
  if (!text[1] && sqlite3_value_type(argv[1]) != SQLITE_NULL) return;
  int bytes[2] = {sqlite3_value_bytes(argv[0]), text[1] ? sqlite3_value_bytes(argv[1]) : 0};
  thread_local engine_json_t engine;
  if (!engine.ready()) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  bool too_much = false;
  if (text[1]) {
    // The count's tables must not throw through the engine's C frames.
    try {
      too_much = json_merge_work(reinterpret_cast<const char *>(text[0]), bytes[0],
                                 reinterpret_cast<const char *>(text[1]), bytes[1],
                                 kMaxMergeWork) > kMaxMergeWork;
    } catch (const std::bad_alloc &) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
  }
  if (too_much) {
    // Malformed JSON fails in the engine before any merge, with its message.
    sqlite3_value *valid = engine.run(ctx, engine.valid, text, bytes);
    bool refuse = valid && sqlite3_value_int(valid);
    engine.done(engine.valid);
    if (!valid) return;
    if (refuse) {
      sqlite3_result_error(ctx, "json_patch: too many members to merge", -1);
      return;
    }
  }
  if (sqlite3_value *merged = engine.run(ctx, engine.patch, text, bytes)) {
    sqlite3_result_value(ctx, merged);
    if (sqlite3_value_type(merged) != SQLITE_NULL) sqlite3_result_subtype(ctx, kJsonSubtype);
  }
  engine.done(engine.patch);
}

}  // namespace

int register_linear_sql_functions(sqlite3 *db) {
  // Deterministic and innocuous like the engine's own, so that they may
  // stand in indexes, constraints, generated columns and views.
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  struct row_t {
    const char *name;
    int nargs;
    void (*fn)(sqlite3_context *, int, sqlite3_value **);
    intptr_t user;
  };
  static const row_t rows[] = {
      {"instr", 2, instr_function, 0}, {"replace", 3, replace_function, 0},
      {"ltrim", 2, trim_function, 1},  {"rtrim", 2, trim_function, 2},
      {"trim", 2, trim_function, 3},   {"json_patch", 2, json_patch_function, 0},
  };
  for (const row_t &r : rows) {
    int rc = sqlite3_create_function_v2(db, r.name, r.nargs, flags,
                                        reinterpret_cast<void *>(r.user), r.fn, nullptr,
                                        nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}
