// Counted strings and the shared-string table.
#include "base/internal/stralloc.h"

#include <algorithm>
#include <bits/functional_hash.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "base/internal/log.h"
#include "base/internal/outbuf.h"
#include "base/internal/rc.h"
#include "base/internal/strutils.h"
#include "vm/internal/simulate.h"

block_s **base_table = nullptr;
uint32_t string_table_epoch = 0;
int htable_size = 0;
int htable_size_minus_one = 0;

uint64_t allocd_strings = 0;
uint64_t allocd_bytes = 0;
uint64_t num_distinct_strings = 0;
uint64_t bytes_distinct_strings = 0;
uint64_t overhead_bytes = 0;
uint64_t search_len = 0;
uint64_t num_str_searches = 0;

// Blocks in the shared table (num_distinct_strings also counts malloc'd
// strings), and whether the operator was told the table is overloaded.  The
// table is never rehashed, so past a few entries a bucket every lookup
// walks a long chain; one log line names the setting that helps.
static uint64_t shared_entries = 0;
static bool overload_reported = false;
static constexpr uint64_t kOverloadFactor = 4;

static void report_overload() {
  overload_reported = true;
  // Chains of at most a half at today's count.
  uint64_t suggested = 1;
  while (suggested < 2 * shared_entries && suggested < (1u << 30)) suggested *= 2;
  debug_message("The shared-string table holds %llu strings in %d buckets: set \"hash table size\" to %llu "
                "in the configuration.\n",
                static_cast<unsigned long long>(shared_entries), htable_size,
                static_cast<unsigned long long>(suggested));
}

// Same seed as the standard library's own string hash.
static constexpr size_t kHashSeed = 0xc70f6907UL;

uint64_t hash_text(const char *s, size_t len) { return std::_Hash_bytes(s, len, kHashSeed); }

static inline char *block_text(block_s *b) { return reinterpret_cast<char *>(b) + STRING_HEADER_SIZE; }

// The length cap, read at every use: the configuration may change in tests.
static inline size_t string_cap() {
  int32_t cap = CONFIG_INT(CFG_MAX_STRING_LENGTH);
  return cap > 0 ? static_cast<size_t>(cap) : 0;
}

// The length of text's whole characters that fit in the maximum string
// length cap, which text passes: no string ends inside a character.  Apart
// from the callers, whose usual path stays a test against cap.
[[gnu::cold, gnu::noinline]] static size_t cut_to_cap(const char *text, size_t cap) {
  return std::min(
      static_cast<size_t>(u8_truncate(reinterpret_cast<const unsigned char *>(text), static_cast<int>(cap))), cap);
}

size_t max_string_length() { return string_cap(); }

size_t string_length_kept(const char *text, size_t len) {
  size_t cap = string_cap();
  return len < cap ? len : cut_to_cap(text, cap);
}

void init_strings() {
  if (base_table) {
    debug_message("init_strings: called again, ignoring (already initialized).\n");
    return;
  }
  int64_t want = CONFIG_INT(CFG_HASH_TABLE_SIZE);
  int64_t count = 1;
  for (int i = 0; i < 30 && count < want; i++) count *= 2;
  CONFIG_INT(CFG_HASH_TABLE_SIZE) = static_cast<int32_t>(count);
  htable_size = static_cast<int>(count);
  htable_size_minus_one = htable_size - 1;
  base_table = static_cast<block_s **>(calloc(count, sizeof(block_s *)));
  if (!base_table) fatal("init_strings: out of memory for %d buckets", htable_size);
  string_table_epoch++;
  overhead_bytes += sizeof(block_s *) * count;
}

// Malloc'd blocks whose count wrapped to 0.  No holder frees such a block,
// so it is kept here, reachable, and released with the table.  The set is
// made with the first such block and never destroyed: it must outlive the
// leak check at exit.
static std::unordered_set<malloc_block_s *> *permanent_malloc_blocks = nullptr;

// Keeps a malloc'd block whose count wrapped to 0 reachable until
// deinit_strings.  Taking a reference does not look for the wrap, so every
// release of such a block comes here.  Out of line: free_malloc_string stays
// a leaf for the common release.
[[gnu::noinline]] static void keep_permanent_string(const char *malloced) {
  if (!permanent_malloc_blocks) permanent_malloc_blocks = new std::unordered_set<malloc_block_s *>;
  permanent_malloc_blocks->insert(MSTR_BLOCK(malloced));
}

void deinit_strings() {
  if (permanent_malloc_blocks) {
    for (malloc_block_s *m : *permanent_malloc_blocks) free(m);
    permanent_malloc_blocks->clear();
  }
  if (!base_table) return;
  for (int i = 0; i < htable_size; i++) {
    block_s *b = base_table[i];
    while (b) {
      block_s *next = b->next;
      free(b);
      b = next;
    }
  }
  free(base_table);
  base_table = nullptr;
  htable_size = htable_size_minus_one = 0;
  allocd_strings = allocd_bytes = num_distinct_strings = bytes_distinct_strings = 0;
  overhead_bytes = search_len = num_str_searches = 0;
  shared_entries = 0;
  overload_reported = false;
}

// Finds the block holding text[0..len) in bucket h, moving it to the front of
// its chain so that frequently used strings are found after one comparison.
static inline block_s *lookup(const char *text, size_t len, uint32_t h) {
  num_str_searches++;
  block_s **link = &base_table[h];
  for (block_s *b = *link; b; link = &b->next, b = b->next) {
    search_len++;
    // The size alone decides before memcmp: no test of text[0], which for a
    // text of no bytes is whatever follows it (a restore's closing quote), so
    // the one "" would not be found and a second one made.  Sizes differ
    // for most blocks of a chain.
    if (b->size == len && memcmp(block_text(b), text, len) == 0) {
      if (link != &base_table[h]) {
        *link = b->next;
        b->next = base_table[h];
        base_table[h] = b;
      }
      return b;
    }
  }
  return nullptr;
}

static inline uint32_t bucket_of(const char *text, size_t len) {
  return static_cast<uint32_t>(hash_text(text, len)) & htable_size_minus_one;
}

const char *findstring(const char *text, size_t len) {
  block_s *b = lookup(text, len, bucket_of(text, len));
  return b ? block_text(b) : nullptr;
}

const char *findstring(const char *text) { return findstring(text, strlen(text)); }

char *int_make_shared_string_n(const char *text, size_t len, const char *caller) {
  size_t cap = string_cap();
  if (len > cap) return int_make_shared_string_n(text, cut_to_cap(text, cap), caller);
  uint32_t h = bucket_of(text, len);
  block_s *b = lookup(text, len, h);
  if (b) return ref_counted_string(block_text(b));
  b = static_cast<block_s *>(malloc(STRING_HEADER_SIZE + len + 1));
  if (!b) fatal("make_shared_string: out of memory (%s)", caller);
  char *s = block_text(b);
  memcpy(s, text, len);
  s[len] = '\0';
  b->size = static_cast<uint32_t>(len);
  b->refs = 1;
  b->nul_state = NUL_UNKNOWN;
  b->hash = h;
  b->next = base_table[h];
  base_table[h] = b;
  if (++shared_entries > kOverloadFactor * static_cast<uint64_t>(htable_size) && !overload_reported)
    report_overload();
  num_distinct_strings++;
  overhead_bytes += STRING_HEADER_SIZE;
  bytes_distinct_strings += len + 1;
  allocd_strings++;
  allocd_bytes += len + 1;
  return s;
}

char *int_make_shared_string(const char *text, const char *caller) {
  return int_make_shared_string_n(text, strlen(text), caller);
}

void free_string_last_ref(const char *shared, const char *caller) {
  block_s *b = SHARED_BLOCK(shared);
  if (b->refs == 0) return;
  allocd_strings--;
  allocd_bytes -= b->size + 1;
  if (--b->refs) return;

  block_s **link = &base_table[b->hash & htable_size_minus_one];
  while (*link && *link != b) link = &(*link)->next;
  if (!*link) {
    fatal("free_string: \"%.40s\" (size %u, bucket %u, from %s) is not in the shared-string table",
          shared, b->size, b->hash, caller);
  }
  *link = b->next;
  shared_entries--;
  num_distinct_strings--;
  bytes_distinct_strings -= b->size + 1;
  overhead_bytes -= STRING_HEADER_SIZE;
  free(b);
}

char *int_new_string(uint32_t size) {
  // A size marker of MSTR_SIZE_UNKNOWN allocates no room: such a block is
  // never written through this header's size.
  size_t room = size == MSTR_SIZE_UNKNOWN ? 0 : size;
  auto *m = static_cast<malloc_block_s *>(malloc(STRING_HEADER_SIZE + room + 1));
  if (!m) error("Out of memory for a string of %u bytes.\n", size);
  m->_padding1 = nullptr;
  m->_padding2 = 0;
  m->size = size;
  m->ref = 1;
  num_distinct_strings++;
  overhead_bytes += STRING_HEADER_SIZE;
  allocd_strings++;
  if (size != MSTR_SIZE_UNKNOWN) {
    bytes_distinct_strings += room + 1;
    allocd_bytes += room + 1;
  }
  char *s = reinterpret_cast<char *>(m) + STRING_HEADER_SIZE;
  s[0] = '\0';
  return s;
}

char *extend_string(const char *malloced, int size) {
  malloc_block_s *old = MSTR_BLOCK(malloced);
  uint32_t old_size = old->size;
  auto *m = static_cast<malloc_block_s *>(realloc(old, STRING_HEADER_SIZE + static_cast<size_t>(size) + 1));
  if (!m) error("Out of memory for a string of %d bytes.\n", size);
  int64_t diff = static_cast<int64_t>(size) - old_size;
  allocd_bytes += diff;
  bytes_distinct_strings += diff;
  m->size = static_cast<uint32_t>(size);
  return reinterpret_cast<char *>(m) + STRING_HEADER_SIZE;
}

char *int_string_copy_n(const char *text, size_t n) {
  size_t cap = string_cap();
  if (n > cap) return int_string_copy_n(text, cut_to_cap(text, cap));
  char *s = int_new_string(static_cast<uint32_t>(n));
  memcpy(s, text, n);
  s[n] = '\0';
  return s;
}

char *int_string_copy(const char *text) { return int_string_copy_n(text, strlen(text)); }

char *int_alloc_cstring(const char *text) {
  size_t n = strlen(text) + 1;
  char *s = static_cast<char *>(malloc(n));
  if (!s) error("Out of memory.\n");
  memcpy(s, text, n);
  return s;
}

void free_malloc_string(const char *malloced) {
  malloc_block_s *m = MSTR_BLOCK(malloced);
  // Blocks made without a size counted no bytes.
  uint32_t bytes = m->size == MSTR_SIZE_UNKNOWN ? 0 : m->size + 1;
  allocd_strings--;
  allocd_bytes -= bytes;
  uint16_t refs = m->ref;
  if (refs != 1) {
    // Other holders remain, or the block is permanent (count 0) and stays.
    if (__builtin_expect(refs == 0, 0))
      keep_permanent_string(malloced);
    else
      m->ref = refs - 1;
    return;
  }
  num_distinct_strings--;
  bytes_distinct_strings -= bytes;
  overhead_bytes -= STRING_HEADER_SIZE;
  free(m);
}

void dump_stralloc(outbuffer_t *out) {
  std::string text = fmt::format("===STRALLOC DUMP: allocd_strings:{}\n", allocd_strings);
  for (int i = 0; i < htable_size; i++) {
    for (block_s *b = base_table[i]; b; b = b->next) {
      fmt::format_to(std::back_inserter(text), "{:d},{:x},{:d},{:.40s}\n", b->refs, b->hash, b->size,
                     block_text(b));
    }
  }
  outbuf_add(out, text.c_str());
}
