// instr, replace and the two-argument trim family, with the engine's results
// and in linear time.  Each follows the engine's rules for argument types,
// NULLs, empty arguments and errors step by step, so that an index or a
// constraint built on one of them stays consistent with files the engine
// wrote; only the search differs.
#include "packages/db/sqlite_functions.h"

#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
// characters.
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
    if (is_text && is_continuation(needle[0])) {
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

// The characters of a trim set.  The engine splits Y into characters (a byte
// from 0xc0 up with the continuation bytes after it; any other byte alone)
// and at every step removes the first character of Y, in Y's order, that
// matches there.  A character longer than one byte starts at a byte from
// 0xc0 up and goes on with continuation bytes, so at any place only a few of
// its lengths can match: on valid UTF-8 at most four, each looked up once.
struct trim_set_t {
  // A character's bytes -> index of its first occurrence in Y.
  std::unordered_map<std::string_view, int> first;
  std::vector<bool> has_length;  // some character has that many bytes

  // Index of the first character of Y that is the `len` bytes at `at`;
  // INT_MAX when there is none.
  int match(const unsigned char *at, size_t len) const {
    if (len >= has_length.size() || !has_length[len]) return INT_MAX;
    auto it = first.find(std::string_view(reinterpret_cast<const char *>(at), len));
    return it == first.end() ? INT_MAX : it->second;
  }
};

// Bytes removed from the start of in[0..n) at one step; 0 when none.  Only
// lengths up to the continuation bytes that follow in[0] can match.
size_t trim_left_step(const trim_set_t &set, const unsigned char *in, size_t n) {
  size_t run = 1;
  if (in[0] >= 0xc0)
    while (run < n && run < set.has_length.size() && is_continuation(in[run])) run++;
  int best = INT_MAX;
  size_t best_len = 0;
  for (size_t len = 1; len <= run; len++) {
    int index = set.match(in, len);
    if (index < best) best = index, best_len = len;
  }
  return best_len;
}

// Bytes removed from the end of in[0..n) at one step; 0 when none.  Besides
// a one-byte character, only one that starts at the byte from 0xc0 up
// before the continuation bytes ending the text can match.
size_t trim_right_step(const trim_set_t &set, const unsigned char *in, size_t n) {
  int best = set.match(in + n - 1, 1);
  size_t best_len = best == INT_MAX ? 0 : 1;
  size_t tail = 0;
  while (tail < n && tail < set.has_length.size() && is_continuation(in[n - 1 - tail])) tail++;
  size_t len = tail + 1;
  if (tail > 0 && len <= n && in[n - len] >= 0xc0 && set.match(in + n - len, len) < best)
    best_len = len;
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
      size_t len = static_cast<size_t>(z - c);
      set.first.try_emplace(std::string_view(reinterpret_cast<const char *>(c), len), index);
      if (len >= set.has_length.size()) set.has_length.resize(len + 1);
      set.has_length[len] = true;
    }
    if (count > 0) {
      if (sides & 1) {
        while (nin > 0) {
          size_t len = trim_left_step(set, in, nin);
          if (!len) break;
          in += len;
          nin -= len;
        }
      }
      if (sides & 2) {
        while (nin > 0) {
          size_t len = trim_right_step(set, in, nin);
          if (!len) break;
          nin -= len;
        }
      }
    }
    sqlite3_result_text64(ctx, reinterpret_cast<const char *>(in), nin, SQLITE_TRANSIENT,
                          SQLITE_UTF8);
  } catch (const std::bad_alloc &) {
    sqlite3_result_error_nomem(ctx);
  }
}

// json_patch(T, P): the engine's merge looks up every member of P among the
// members of T at the same level, one by one, so two objects of some
// hundred thousand members each take minutes in one step of the engine.
// The work is at most (members of T) x (members of P); past kMaxMergePairs
// the call fails, below it the engine's own function does the merge.
constexpr uint64_t kMaxMergePairs = uint64_t{1} << 24;

// The members of a JSON text: its colons outside strings.  Malformed text
// is counted all the same; the engine's function reports it.
uint64_t json_members(sqlite3_value *v) {
  const unsigned char *p = sqlite3_value_text(v);
  int n = sqlite3_value_bytes(v);
  uint64_t members = 0;
  bool in_string = false;
  for (int i = 0; p && i < n; i++) {
    if (in_string) {
      if (p[i] == '\\')
        i++;
      else if (p[i] == '"')
        in_string = false;
    } else if (p[i] == '"') {
      in_string = true;
    } else if (p[i] == ':') {
      members++;
    }
  }
  return members;
}

// A private connection of this thread, where json_patch is still the
// engine's own; closed when the thread ends.
struct engine_json_patch_t {
  sqlite3 *db = nullptr;
  sqlite3_stmt *stmt = nullptr;
  ~engine_json_patch_t() {
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  bool ready() {
    if (stmt) return true;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY;
    if (!db && sqlite3_open_v2(":memory:", &db, flags, nullptr) != SQLITE_OK) return false;
    return sqlite3_prepare_v2(db, "SELECT json_patch(?1, ?2)", -1, &stmt, nullptr) == SQLITE_OK;
  }
};

constexpr int kJsonSubtype = 'J';  // marks a value as JSON for the json functions

void json_patch_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
  if (json_members(argv[0]) * json_members(argv[1]) > kMaxMergePairs) {
    sqlite3_result_error(ctx, "json_patch: too many members to merge", -1);
    return;
  }
  thread_local engine_json_patch_t engine;
  if (!engine.ready()) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  sqlite3_limit(engine.db, SQLITE_LIMIT_LENGTH, length_limit(ctx));
  sqlite3_stmt *stmt = engine.stmt;
  sqlite3_bind_value(stmt, 1, argv[0]);
  sqlite3_bind_value(stmt, 2, argv[1]);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    sqlite3_result_value(ctx, sqlite3_column_value(stmt, 0));
    if (sqlite3_column_type(stmt, 0) != SQLITE_NULL) sqlite3_result_subtype(ctx, kJsonSubtype);
  } else {
    rc = sqlite3_reset(stmt);
    if (rc == SQLITE_NOMEM)
      sqlite3_result_error_nomem(ctx);
    else if (rc == SQLITE_TOOBIG)
      sqlite3_result_error_toobig(ctx);
    else
      sqlite3_result_error(ctx, sqlite3_errmsg(engine.db), -1);
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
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
