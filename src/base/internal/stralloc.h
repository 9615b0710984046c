// Counted strings and the shared-string table.
//
// A counted string is a block: a 24-byte header directly followed by the
// characters and a NUL.  The value handed around is the address of the first
// character, so it reads as a plain C string and its header sits at a fixed
// negative offset.  Shared strings live in one hash table that holds every
// text at most once, so equal shared strings compare equal by address.
// Malloc'd strings are private blocks with the same header layout.
//
// Every operation that makes, references, copies, resizes or releases a
// counted string keeps the statistics counters below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct outbuffer_t;

// Header of a shared string.
struct block_s {
  block_s *next;  // next block in the same bucket chain
  uint32_t hash;  // bucket index (the text's hash already masked); reused as
                  // the key hash by mapping buckets
  uint32_t size;  // length of the text in bytes, without the NUL
  uint16_t refs;  // references; 0 means permanent (never freed, never counted)
  // Whether the text holds a NUL byte (NUL_*): found at the first question
  // and kept, as shared text never changes.
  uint8_t nul_state;
};

enum : uint8_t {
  NUL_UNKNOWN = 0,  // not looked at yet
  NUL_NONE = 1,     // the text reads whole as a C string
  NUL_HELD = 2,     // a C string would end before the text does
};

// Header of a malloc'd string: same layout, so size and count sit at the same
// place before the characters whatever the kind.
struct malloc_block_s {
  void *_padding1;     // stands where block_s has `next`
  uint32_t _padding2;  // stands where block_s has `hash`
  uint32_t size;       // length in bytes; MSTR_SIZE_UNKNOWN: length of the text
  uint16_t ref;        // references
  uint8_t _padding3;   // stands where block_s has `nul_state`; unused
};

constexpr size_t STRING_HEADER_SIZE = 24;
static_assert(sizeof(block_s) == STRING_HEADER_SIZE, "string header layout");
static_assert(sizeof(malloc_block_s) == STRING_HEADER_SIZE, "string header layout");

// Size marker of a malloc'd block made without a size.
constexpr uint32_t MSTR_SIZE_UNKNOWN = 0xFFFFFFFFu;

// Header of a counted string from the address of its characters.
inline block_s *SHARED_BLOCK(const char *s) {
  return reinterpret_cast<block_s *>(const_cast<char *>(s) - STRING_HEADER_SIZE);
}
inline malloc_block_s *MSTR_BLOCK(const char *s) {
  return reinterpret_cast<malloc_block_s *>(const_cast<char *>(s) - STRING_HEADER_SIZE);
}
// Size field and reference count of either kind of counted string.
inline uint32_t COUNTED_STRLEN(const char *s) { return SHARED_BLOCK(s)->size; }
inline uint16_t &COUNTED_REF(const char *s) { return SHARED_BLOCK(s)->refs; }

// The table.  Bucket count is a power of two so the hash is masked, not
// divided; it is sized once by init_strings and never rehashed.
extern block_s **base_table;  // bucket heads; null until init_strings
extern int htable_size;
extern int htable_size_minus_one;

// Statistics counters.
extern uint64_t allocd_strings;          // live references to counted strings
extern uint64_t allocd_bytes;            // size + 1 per live reference
extern uint64_t num_distinct_strings;    // distinct blocks (shared and malloc'd)
extern uint64_t bytes_distinct_strings;  // size + 1 per distinct block
extern uint64_t overhead_bytes;          // headers, plus 8 bytes per bucket
extern uint64_t search_len;              // chain entries examined by lookups
extern uint64_t num_str_searches;        // lookups in the shared table

// The runtime's text hash (shared-string, identifier and living-name tables),
// unreduced; callers mask it with their own power-of-two bucket count.
uint64_t hash_text(const char *s, size_t len);

// Sizes the table from "hash table size" (rounded up to a power of two and
// written back) and allocates it.  Called once at start-up, before any
// shared string is made; a second call only logs.
void init_strings();
// Releases every shared block, every permanent malloc'd block and the table
// and zeroes the counters (process exit, tests).
void deinit_strings();
// Raised by each init_strings: a shared string kept from an earlier value is
// gone with the table it belonged to.
extern uint32_t string_table_epoch;

// Whether two texts are equal; two references to one shared string are
// equal without reading the text.
inline bool same_string(const char *a, const char *b) { return a == b || std::strcmp(a, b) == 0; }

// Whether a shared string's text holds a NUL byte.  Names handed on as C
// strings ask this of the same few strings again and again (the master's
// answers for every new object), so the block keeps the answer.
inline bool shared_string_holds_nul(const char *shared) {
  block_s *b = SHARED_BLOCK(shared);
  if (__builtin_expect(b->nul_state == NUL_UNKNOWN, 0))
    b->nul_state = std::memchr(shared, '\0', b->size) ? NUL_HELD : NUL_NONE;
  return b->nul_state == NUL_HELD;
}

// "maximum string length" in bytes (0 when it is not positive).
size_t max_string_length();
// How much of text (len bytes) a string keeps: all of it, or past "maximum
// string length" the whole characters that fit, so that no string ends
// inside a character.  A text of exactly that length is checked too: one
// cut at the bound's byte elsewhere may end inside a character.
size_t string_length_kept(const char *text, size_t len);

// The shared string equal to text, or null.  Takes no reference.
const char *findstring(const char *text);
// Same, for a text of len bytes (need not be NUL-terminated).
const char *findstring(const char *text, size_t len);

// The shared string equal to text (cut to "maximum string length"), holding
// one new reference.  `caller` names the calling code for diagnostics only.
char *int_make_shared_string(const char *text, const char *caller);
// Same, for a text of len bytes (need not be NUL-terminated).
char *int_make_shared_string_n(const char *text, size_t len, const char *caller);
// One more reference to a shared string; returns it.
inline char *int_ref_string(const char *shared, const char *caller);
// Releases one reference to a shared string, freeing it at zero.
inline void int_free_string(const char *shared, const char *caller);
// The rare half of int_free_string: a permanent block, or the last reference.
void free_string_last_ref(const char *shared, const char *caller);

// A new malloc'd block of `size` characters, count 1.  The caller writes the
// characters and the NUL.
char *int_new_string(uint32_t size);
// Resizes a malloc'd block to `size` characters; returns its possibly moved
// address (the old one is invalid).  The caller writes the NUL.
char *extend_string(const char *malloced, int size);
// A new malloc'd string (count 1) copying text, cut to "maximum string length".
char *int_string_copy(const char *text);
// Same, for a text of n bytes (need not be NUL-terminated).
char *int_string_copy_n(const char *text, size_t n);
// A plain heap copy with no header and no counters; release with free().
char *int_alloc_cstring(const char *text);

// One more reference to a counted string of either kind (count 0 stays
// permanent); returns it.
inline char *ref_counted_string(const char *s);
// Releases one reference to a malloc'd string, freeing it at zero; a
// permanent block stays.
void free_malloc_string(const char *malloced);

// Appends the text dump of the table to out.
void dump_stralloc(outbuffer_t *out);

// Taking and dropping references are on every path that copies or releases
// a string value, so their common case is inline: a count change and the
// two statistics counters.  The size is added in 32 bits, so a block of
// unknown size (MSTR_SIZE_UNKNOWN) counts no bytes.
inline char *ref_counted_string(const char *s) {
  block_s *b = SHARED_BLOCK(s);
  if (b->refs) b->refs++;  // 65,535 + 1 wraps to 0: the block becomes permanent
  allocd_strings++;
  allocd_bytes += static_cast<uint32_t>(b->size + 1);
  return const_cast<char *>(s);
}

inline char *int_ref_string(const char *shared, const char *) { return ref_counted_string(shared); }

inline void int_free_string(const char *shared, const char *caller) {
  block_s *b = SHARED_BLOCK(shared);
  if (__builtin_expect(b->refs > 1, 1)) {
    b->refs--;
    allocd_strings--;
    allocd_bytes -= static_cast<uint32_t>(b->size + 1);
    return;
  }
  free_string_last_ref(shared, caller);
}

#define STRALLOC_STR2(x) #x
#define STRALLOC_STR(x) STRALLOC_STR2(x)
#define STRALLOC_CALLER __FILE__ ":" STRALLOC_STR(__LINE__)
#define make_shared_string(s) int_make_shared_string((s), STRALLOC_CALLER)
#define ref_string(s) int_ref_string((s), STRALLOC_CALLER)
#define free_string(s) int_free_string((s), STRALLOC_CALLER)
#define new_string(n) int_new_string(n)
#define string_copy(s) int_string_copy(s)
#define string_copy_n(s, n) int_string_copy_n((s), (n))
#define alloc_cstring(s) int_alloc_cstring(s)
