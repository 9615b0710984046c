// UTF-8 helpers.
#include "base/internal/strutils.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ucnv.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "base/internal/EGCIterator.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/substring_scan.h"

// ---------------------------------------------------------------------------
// Validation: the UTF-8 decoding automaton in its nine-state, sixteen-class
// form.  The first 256 entries map a byte to its class; the rest are the
// transitions, indexed 256 + 16 * state + class.  State 0 accepts, state 1
// rejects.
static const uint8_t utf8d[] = {
    // byte classes
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 00..1f
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 20..3f
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 40..5f
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 60..7f
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,  // 80..9f
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  // a0..bf
    8, 8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // c0..df
    10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3, 11, 6, 6, 6, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,  // e0..ff
    // transitions
    0, 1, 2, 3, 5, 8, 7, 1, 1, 1, 4, 6, 1, 1, 1, 1,  // s0: start
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // s1: reject
    1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1,  // s2: one trail byte to go
    1, 2, 1, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1,  // s3: two to go
    1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1,  // s4: after e0 (a0..bf)
    1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1,  // s5: after ed (80..9f)
    1, 1, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1,  // s6: after f0 (90..bf)
    1, 3, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1,  // s7: three to go
    1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // s8: after f4 (80..8f)
};
static_assert(sizeof(utf8d) == 256 + 9 * 16, "automaton layout");

static constexpr uint32_t UTF8_ACCEPT = 0;
static constexpr uint32_t UTF8_REJECT = 1;

bool u8_validate(const char *s) {
  uint32_t state = UTF8_ACCEPT;
  for (auto *p = reinterpret_cast<const unsigned char *>(s); *p; p++) {
    state = utf8d[256 + state * 16 + utf8d[*p]];
    if (state == UTF8_REJECT) return false;
  }
  return state == UTF8_ACCEPT;
}

bool u8_validate(const char *s, size_t len) {
  uint32_t state = UTF8_ACCEPT;
  auto *p = reinterpret_cast<const unsigned char *>(s);
  size_t i = 0;
  while (i < len) {
    // Between sequences, runs of ASCII are skipped eight bytes at a time.
    if (state == UTF8_ACCEPT) {
      uint64_t word;
      while (i + 8 <= len && (memcpy(&word, p + i, 8), (word & 0x8080808080808080ULL) == 0)) i += 8;
      if (i == len) break;
    }
    state = utf8d[256 + state * 16 + utf8d[p[i++]]];
    if (state == UTF8_REJECT) return false;
  }
  return state == UTF8_ACCEPT;
}

// ---------------------------------------------------------------------------
// Cutting and counting.

// Whether t may be the first trail byte after lead.
static inline bool is_first_trail(unsigned char lead, unsigned char t) {
  switch (lead) {
    case 0xE0: return t >= 0xA0 && t <= 0xBF;
    case 0xED: return t >= 0x80 && t <= 0x9F;
    case 0xF0: return t >= 0x90 && t <= 0xBF;
    case 0xF4: return t >= 0x80 && t <= 0x8F;
    default: return t >= 0x80 && t <= 0xBF;
  }
}

int u8_truncate(const unsigned char *src, int len) {
  if (len <= 0) return len;
  unsigned char last = src[len - 1];
  if (last < 0x80) return len;
  if (last >= 0xC2 && last <= 0xF4) return len - 1;
  if (last > 0xBF || len < 2) return len;  // not a trail byte, or nothing before it
  unsigned char b1 = src[len - 2];
  if (b1 >= 0xE0 && b1 <= 0xF4) return is_first_trail(b1, last) ? len - 2 : len;
  if (len >= 3 && b1 >= 0x80 && b1 <= 0xBF) {
    unsigned char b0 = src[len - 3];
    if (b0 >= 0xF0 && b0 <= 0xF4 && is_first_trail(b0, b1)) return len - 3;
  }
  return len;
}

int u8_encode_codepoint(uint32_t cp, char *out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

size_t u8_codepoint_count(const char *src, size_t len) {
  size_t n = 0;
  auto *p = reinterpret_cast<const unsigned char *>(src);
  for (size_t i = 0; i < len; i++) n += (p[i] & 0xC0) != 0x80;
  return n;
}

int ascii_egc_count(const char *src, size_t len) {
  size_t i = 0;
  // Eight bytes at a time: any high bit means a multi-byte sequence.
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    memcpy(&w, src + i, 8);
    if (w & 0x8080808080808080ULL) return -1;
  }
  for (; i < len; i++)
    if (static_cast<unsigned char>(src[i]) & 0x80) return -1;
  size_t n = len;
  const char *end = src + len;
  for (auto *cr = static_cast<const char *>(memchr(src, '\r', len)); cr;
       cr = static_cast<const char *>(memchr(cr + 1, '\r', end - cr - 1))) {
    if (cr + 1 < end && cr[1] == '\n') n--;
  }
  return static_cast<int>(n);
}

int u8_egc_count(const char *src, int slen) {
  // Most text is ASCII, where the break iterator is pure cost.
  int n = ascii_egc_count(src, slen < 0 ? strlen(src) : static_cast<size_t>(slen));
  if (n >= 0) return n;
  EGCSmartIterator it(src, slen);
  return it.count();
}

// ---------------------------------------------------------------------------
// Search on cluster boundaries.

bool u8_needle_is_bytewise(const char *needle, size_t needle_len) {
  if (needle_len == 0 || needle_len > 3) return false;
  for (size_t i = 0; i < needle_len; i++)
    if (static_cast<unsigned char>(needle[i]) >= 0x80) return false;
  return true;
}

int u8_egc_find_as_offset(EGCIterator &iter, const char *needle, size_t needle_len, bool reverse) {
  if (!iter.ok()) return -1;
  const char *hay = iter.src();
  size_t hay_len = iter.len() < 0 ? strlen(hay) : static_cast<size_t>(iter.len());
  if (hay_len < needle_len) return -1;
  auto whole_clusters = [&](size_t start) {
    return iter.is_boundary(static_cast<int>(start)) && iter.is_boundary(static_cast<int>(start + needle_len));
  };

  if (!reverse) {
    if (needle_len == 0) return 0;
    auto *hit = static_cast<const char *>(memmem(hay, hay_len, needle, needle_len));
    if (!hit) return -1;
    size_t start = static_cast<size_t>(hit - hay);
    if (u8_needle_is_bytewise(needle, needle_len) || whole_clusters(start)) return static_cast<int>(start);
    // Rare: a match inside a cluster.  The rest is scanned in one pass.
    return static_cast<int>(scan_occurrences(hay, hay_len, needle, needle_len, start + 1, false, whole_clusters));
  }

  if (needle_len == 0) return static_cast<int>(hay_len);
  // Short needles are compared in place; a long one in one linear pass.
  constexpr size_t kShortNeedle = 8;
  if (needle_len > kShortNeedle)
    return static_cast<int>(scan_occurrences(hay, hay_len, needle, needle_len, hay_len, true, whole_clusters));
  for (int64_t start = static_cast<int64_t>(hay_len - needle_len); start >= 0; start--) {
    if (memcmp(hay + start, needle, needle_len) == 0 && whole_clusters(static_cast<size_t>(start)))
      return static_cast<int>(start);
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Display width.

namespace {
struct width_range {
  uint32_t lo, hi;
};
#include "base/internal/width_tables.inc"
}  // namespace

template <size_t N>
static bool in_table(const width_range (&table)[N], uint32_t c) {
  if (c < table[0].lo || c > table[N - 1].hi) return false;
  size_t lo = 0, hi = N;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (c > table[mid].hi) {
      lo = mid + 1;
    } else if (c < table[mid].lo) {
      hi = mid;
    } else {
      return true;
    }
  }
  return false;
}

static int codepoint_width(uint32_t c) {
  if (c >= 0x20 && c <= 0x7E) return 1;
  if (in_table(private_table, c)) return 1;
  if (in_table(nonprint_table, c)) return 0;
  if (in_table(nonchar_table, c)) return 0;
  if (in_table(combining_table, c)) return 0;
  if (in_table(combiningletters_table, c)) return 0;
  if (in_table(doublewide_table, c)) return 2;
  if (in_table(ambiguous_table, c)) return 1;
  if (in_table(unassigned_table, c)) return 0;
  if (in_table(widened_table, c)) return 2;
  return 1;
}

// Length of a complete colour or attribute sequence (ESC "[" digits and ";"
// then "m") at s[i], or 0.
static inline size_t ansi_sequence_len(const unsigned char *s, size_t i, size_t len) {
  if (i + 1 >= len || s[i + 1] != '[') return 0;
  size_t j = i + 2;
  while (j < len && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) j++;
  if (j < len && s[j] == 'm') return j + 1 - i;
  return 0;
}

// Whether all eight bytes of x are printable ASCII (0x20 to 0x7E): no byte
// below 0x20, none above 0x7E.
static inline bool all_printable_ascii(uint64_t x) {
  constexpr uint64_t ones = ~uint64_t{0} / 255, highs = ones * 0x80;
  bool below = ((x - ones * 0x20) & ~x & highs) != 0;
  bool above = (((x + ones * (0x7F - 0x7E)) | x) & highs) != 0;
  return !below && !above;
}

size_t u8_width(const char *src, size_t len) {
  auto *s = reinterpret_cast<const unsigned char *>(src);
  size_t n = len;
  bool ignore_ansi = CONFIG_INT(CFG_SPRINTF_ADD_JUSTIFIED_IGNORE_ANSI);
  // Counted as wide as the length: a text of more than 2^31 columns exists.
  size_t width = 0;
  bool after_zwj = false;
  size_t i = 0;
  while (i < n) {
    // Plain text 32 or 8 bytes at a time: a column each.
    if (!after_zwj && n - i >= 8) {
      uint64_t x[4];
      memcpy(x, s + i, 8);
      if (all_printable_ascii(x[0])) {
        size_t run = 8;
        if (n - i >= 32) {
          memcpy(x + 1, s + i + 8, 24);
          if (all_printable_ascii(x[1]) && all_printable_ascii(x[2]) && all_printable_ascii(x[3])) run = 32;
        }
        width += run;
        i += run;
        continue;
      }
    }
    if (ignore_ansi && s[i] == 0x1B) {
      if (size_t skip = ansi_sequence_len(s, i, n)) {
        i += skip;
        continue;
      }
    }
    size_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) c = 0xFFFD;  // one per maximal ill-formed part
    if (after_zwj) {
      after_zwj = false;
      continue;
    }
    if (c == 0x200D) {
      after_zwj = true;
      continue;
    }
    if (c >= 0x1F3FB && c <= 0x1F3FF && start != 0) continue;
    // A NUL byte is text of a counted string, not its end: one column, as a
    // byte that is no character is.
    width += c == 0 ? 1 : codepoint_width(static_cast<uint32_t>(c));
  }
  return width;
}

// ---------------------------------------------------------------------------
// Cutting at a display width.

namespace {
// The break iterators of u8_truncate_below_width, made on its first call.
struct width_iterators {
  std::unique_ptr<icu::BreakIterator> chars;
  std::unique_ptr<icu::BreakIterator> lines;
};
}  // namespace

static width_iterators *get_width_iterators() {
  static width_iterators its;
  if (!its.chars || !its.lines) {
    UErrorCode status = U_ZERO_ERROR;
    its.chars.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getDefault(), status));
    if (U_SUCCESS(status)) its.lines.reset(icu::BreakIterator::createLineInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) {
      debug_message("u8_truncate_below_width: Unable to create break iterator! error %d: %s\n", status,
                    u_errorName(status));
      its.chars.reset();
      its.lines.reset();
      return nullptr;
    }
  }
  return &its;
}

// Width of src[from, to).
static inline size_t span_width(const char *src, size_t from, size_t to) {
  return to > from ? u8_width(src + from, to - from) : 0;
}

void u8_truncate_below_width(const char *src, size_t len, size_t max_width, bool break_for_line,
                             bool always_break_before_newline, size_t *out_len, size_t *out_width) {
  if (len == 0) {
    *out_len = 0;
    *out_width = 0;
    return;
  }
  // Should ICU fail, the text is kept whole rather than lost: callers may
  // hand in results they never initialised.  Its width is measured only
  // then: a caller cutting a long text line by line would otherwise pay for
  // the whole rest of it at every line.
  auto keep_whole = [&] {
    *out_len = len;
    *out_width = span_width(src, 0, len);
  };
  width_iterators *its = get_width_iterators();
  if (!its) return keep_whole();
  UErrorCode status = U_ZERO_ERROR;
  UText *text = utext_openUTF8(nullptr, src, static_cast<int64_t>(len), &status);
  if (U_FAILURE(status)) {
    debug_message("u8_truncate_below_width: utext_openUTF8 error %d: %s\n", status, u_errorName(status));
    return keep_whole();
  }
  its->chars->setText(text, status);
  if (U_SUCCESS(status)) its->lines->setText(text, status);
  utext_close(text);
  if (U_FAILURE(status)) {
    debug_message("u8_truncate_below_width: setText error %d: %s\n", status, u_errorName(status));
    return keep_whole();
  }
  icu::BreakIterator &chars = *its->chars;
  icu::BreakIterator &lines = *its->lines;
  auto *s = reinterpret_cast<const unsigned char *>(src);
  bool ignore_ansi = CONFIG_INT(CFG_SPRINTF_ADD_JUSTIFIED_IGNORE_ANSI);

  size_t pos = 0, break_width = 0;
  size_t cut = 0, cut_width = 0;
  bool line_rules = true;  // false: go straight to the trailing-blank rule
  int32_t off = chars.first();
  while (true) {
    if (ignore_ansi) {
      size_t j = off;
      // Skip every escape sequence starting here; one reaching the end of the
      // text stays.
      while (j < len && s[j] == 0x1B) {
        size_t k = j + 1;
        if (k < len && s[k] == '[') {
          k++;
          while (k < len && ((s[k] >= '0' && s[k] <= '9') || s[k] == ';')) k++;
          if (k < len && s[k] == 'm') k++;
        }
        if (k >= len) break;
        j = k;
      }
      if (j != static_cast<size_t>(off)) off = chars.following(static_cast<int32_t>(j) - 1);
    }
    if (always_break_before_newline && static_cast<size_t>(off) < len && s[off] == '\n') {
      cut = off;
      cut_width = span_width(src, 0, off);
      line_rules = false;
      break;
    }
    size_t w = break_width + span_width(src, pos, off);
    if (w != 0 && w == max_width) {
      cut = off;
      cut_width = w;
      break;
    }
    if (w > max_width) {
      if (break_width > 0) {
        cut = pos;
        cut_width = break_width;
      } else {
        // The first cluster alone is wider than the limit.
        cut = off;
        cut_width = w;
        line_rules = false;
      }
      break;
    }
    pos = off;
    break_width = w;
    int32_t next = chars.next();
    if (next == icu::BreakIterator::DONE) {
      cut = off;
      cut_width = w;
      break;
    }
    off = next;
  }

  if (break_for_line && line_rules && !(cut < len && s[cut] == ' ') && !lines.isBoundary(static_cast<int32_t>(cut))) {
    int32_t d = lines.preceding(static_cast<int32_t>(cut));
    if (d == icu::BreakIterator::DONE || d == 0) {
      int32_t e = lines.following(static_cast<int32_t>(cut));
      if (e != icu::BreakIterator::DONE) {
        cut = (e > 0 && s[e - 1] == '\n') ? e - 1 : e;
        cut_width = span_width(src, 0, cut);
      }
    } else {
      bool all_blank = true;
      for (int32_t i = 0; i < d && all_blank; i++) all_blank = s[i] == ' ';
      if (!all_blank) {
        cut = d;
        cut_width = span_width(src, 0, d);
      }
    }
  }
  if (break_for_line && cut >= 2 && s[cut - 1] == ' ') {
    cut--;
    cut_width--;
  }
  *out_len = cut;
  *out_width = cut_width;
}

// ---------------------------------------------------------------------------
// Characters at a cluster index.

void u8_copy_and_replace_codepoint_at(EGCSmartIterator &it, char *dst, int index, int codepoint) {
  int offset = it.index_to_offset(index);
  if (offset < 0) return;
  const char *src = it.src();
  size_t len = static_cast<size_t>(it.len());
  auto lead = static_cast<unsigned char>(src[offset]);
  size_t old_len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
  size_t after = offset + old_len;
  if (after > len) after = len;

  memcpy(dst, src, offset);
  char *p = dst + offset;
  p += u8_encode_codepoint(static_cast<uint32_t>(codepoint), p);
  memcpy(p, src + after, len - after);
  p[len - after] = '\0';
}

int u8_egc_index_as_single_codepoint(const char *src, int src_len, int index) {
  EGCSmartIterator it(src, src_len);
  if (!it.ok()) return -1;
  int start = it.index_to_offset(index);
  if (start < 0) return -2;
  int end = it.next();
  if (end == EGCIterator::DONE) return 0;
  auto *s = reinterpret_cast<const unsigned char *>(src);
  int32_t i = start;
  UChar32 c;
  U8_NEXT(s, i, end, c);
  if (c < 0 || i != end) return -1;
  return c;
}

int u8_egc_inner_codepoint(const char *src, int src_len, int index) {
  int c = u8_egc_index_as_single_codepoint(src, src_len, index);
  // Counting the clusters is left to the rare 0: the end or a NUL byte.
  if (c == 0 && index >= 0 && index >= u8_egc_count(src, src_len)) return -2;
  return c;
}

// ---------------------------------------------------------------------------
// Character sets.

std::string u8_convert_encoding(UConverter *trans, const char *data, int len) {
  if (!trans || len <= 0) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = ucnv_fromAlgorithmic(trans, UCNV_UTF8, nullptr, 0, data, len, &status);
  // The sizing pass answers "buffer overflow" with the size; any other
  // answer (a character the set cannot hold) means no conversion, which the
  // caller handles by sending the text unconverted.  Only a failure of the
  // converting pass itself is worth a log line.
  if (status != U_BUFFER_OVERFLOW_ERROR) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  ucnv_fromAlgorithmic(trans, UCNV_UTF8, out.data(), needed, data, len, &status);
  if (U_FAILURE(status)) {
    debug_message("add_message: Translation failed!\n");
    return {};
  }
  return out;
}

UConverter *u8_open_strict_converter(const char *name, const char **error) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter *conv = ucnv_open(name, &status);
  if (U_SUCCESS(status)) {
    ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  }
  if (U_SUCCESS(status)) {
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  }
  if (U_FAILURE(status)) {
    if (conv) ucnv_close(conv);
    *error = u_errorName(status);
    return nullptr;
  }
  return conv;
}
