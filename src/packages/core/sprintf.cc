// Formatted output: format scanning, conversions, justification and padding,
// column and table layouts, and the efuns sprintf and printf.
#include "packages/core/sprintf.h"

#include <unicode/uchar.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/internal/checked_int.h"
#include "base/internal/outbuf.h"
#include "base/internal/stralloc.h"
#include "base/internal/strutils.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/debug.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/simulate.h"

void f_tell_object();

namespace {

// The flag word of one conversion.
enum : uint32_t {
  INFO_T = 0x000F,  // conversion kind, below
  INFO_J_CENTRE = 0x0010,
  INFO_J_LEFT = 0x0020,
  INFO_PP_SPACE = 0x0040,
  INFO_PP_PLUS = 0x0080,
  INFO_ARRAY = 0x0100,
  INFO_COLS = 0x0200,
  INFO_TABLE = 0x0400,
};
enum : uint32_t {
  INFO_T_ERROR = 0x1,
  INFO_T_LPC = 0x3,
  INFO_T_STRING = 0x4,
  INFO_T_CHAR = 0x5,
  INFO_T_INT = 0x8,
  INFO_T_OCT = 0xA,
  INFO_T_HEX = 0xB,
  INFO_T_C_HEX = 0xC,
  INFO_T_FLOAT = 0xD,
  INFO_T_G_FLOAT = 0xE,
};

// A pad string as written in the format.
struct PadSpec {
  const char *what;  // first byte after the opening quote, escapes still in
  int len;           // bytes after unescaping
  int width;         // display width after unescaping
};

// One table column: the next entry to print and where the column's text ends.
struct TableCursor {
  const char *start;
  const char *cur;  // null once the column is exhausted
  const char *end;  // one past the column's last entry
};

// A column or table field with lines still to print.
struct ColumnSlashTable {
  const char *col;   // column: next unprinted byte
  const char *col_end;   // column: the end of its text (a NUL byte before it is text)
  const char *line_end;  // column: the newline or end ending col's line; null: not yet found
  TableCursor *tab;  // table: nocols cursors
  int nocols;
  bool has_pad;
  PadSpec pad;
  uint32_t start;      // output column (bytes after the last newline) of the field
  uint32_t size;       // field width; a table's width of one column
  uint32_t remainder;  // table: width left over after nocols columns
  int pres;            // column: width of one wrapped line
  uint32_t info;
  bool ends_nl;  // column: the text ended with a newline
  char *owned;   // the field's own copy of its text
  ColumnSlashTable *next;
};

// One formatting call in progress; calls nest through "%O".
struct SprintfState {
  outbuffer_t obuff;
  ColumnSlashTable *csts;
  int cur_arg;
  svalue_t clean;  // temporary text of the current conversion, or a number
  SprintfState *next;
};

SprintfState *sprintf_state = nullptr;

constexpr int NUMBUF = 1078;
char numbuf[NUMBUF];

void free_cst(ColumnSlashTable *c) {
  delete[] c->tab;
  delete[] c->owned;
  delete c;
}

void free_clean(SprintfState *st) {
  if (st->clean.type == T_STRING) free_malloc_string(st->clean.u.string);
  st->clean = const0;
}

// Unlinks the innermost state and releases what it holds.
void pop_sprintf_state() {
  SprintfState *st = sprintf_state;
  sprintf_state = st->next;
  if (st->obuff.buffer) free_malloc_string(st->obuff.buffer);
  st->obuff.buffer = nullptr;
  while (st->csts) {
    ColumnSlashTable *n = st->csts->next;
    free_cst(st->csts);
    st->csts = n;
  }
  free_clean(st);
}

// Pops the state however the call ends.
struct StateGuard {
  ~StateGuard() { pop_sprintf_state(); }
};

const char *error_text(int code) {
  switch (code) {
    case 2: return "More arguments specified than passed.";
    case 3: return "Incorrect argument type to *.";
    case 4: return "Expected precision not found.";
    case 5: return "Error in format string.";
    case 6: return "Incorrect argument to type %%s.";
    case 7: return "Column/table mode requires a field size.";
    case 8: return "!feature - bad integer type!";
    case 9: return "!feature - undefined type!";
    case 11: return "Unexpected end of format string.";
    case 12: return "Null pad string specified.";
    case 13: return "Array expected.";
    case 14: return "Incorrect argument to type %%c, must be valid UTF8 char.";
    default: return "BUFF_SIZE overflowed...";
  }
}

// The message is itself a format, so "%%" in a text reaches the user as "%".
[[noreturn]] void sprintf_error(int code, const char *text) {
  char msg[512];
  snprintf(msg, sizeof msg, "(s)printf(): %s (arg: %d)\n", code == 15 ? text : error_text(code),
           sprintf_state->cur_arg);
  char *w = msg;
  for (const char *r = msg; *r; r++) {
    if (r[0] == '%' && r[1] == '%') r++;
    *w++ = *r;
  }
  *w = '\0';
  error("%s", msg);
}

// ---- output ---------------------------------------------------------------

void add_bytes(const char *s, size_t n) {
  outbuffer_t *o = &sprintf_state->obuff;
  if (n == 0) return;
  if (n > static_cast<size_t>(INT32_MAX) || outbuf_extend(o, static_cast<int>(n)) < static_cast<int>(n))
    sprintf_error(1, nullptr);
  memcpy(o->buffer + o->real_size, s, n);
  o->real_size += static_cast<int>(n);
  o->buffer[o->real_size] = '\0';
}

void add_char(char c) { add_bytes(&c, 1); }

void add_spaces(int n) {
  if (n <= 0) return;
  outbuffer_t *o = &sprintf_state->obuff;
  if (outbuf_extend(o, n) < n) sprintf_error(1, nullptr);
  memset(o->buffer + o->real_size, ' ', n);
  o->real_size += n;
  o->buffer[o->real_size] = '\0';
}

// Bytes written since the last newline.
uint32_t current_column() {
  const outbuffer_t *o = &sprintf_state->obuff;
  if (!o->buffer) return 0;
  const char *b = o->buffer;
  int k = o->real_size;
  while (k > 0 && b[k - 1] != '\n') k--;
  return static_cast<uint32_t>(o->real_size - k);
}

// Writes the unescaped pad text into dst (pad->len bytes).
void unescape_pad(const PadSpec *pad, char *dst) {
  const char *p = pad->what;
  for (int k = 0; k < pad->len; k++) {
    if (*p == '\\') p++;
    dst[k] = *p++;
  }
}

// width columns of padding; the spaces that make up a partial copy go before
// the pad text when the padding precedes the field's text.
void add_pad(const PadSpec *pad, int width, bool before_text) {
  if (width <= 0) return;
  if (!pad) {
    add_spaces(width);
    return;
  }
  char local[128];
  char *text = pad->len <= static_cast<int>(sizeof local) ? local : new char[pad->len];
  struct Free {
    char *p, *local;
    ~Free() {
      if (p != local) delete[] p;
    }
  } free_text{text, local};
  unescape_pad(pad, text);
  int copies = width / pad->width;
  size_t part_len = 0, part_width = 0;
  int left = width - copies * pad->width;
  if (left > 0) {
    u8_truncate_below_width(text, pad->len, left, false, false, &part_len, &part_width);
    if (part_len == 0 || part_width > static_cast<size_t>(left)) part_len = part_width = 0;
  }
  int spaces = left - static_cast<int>(part_width);
  if (before_text) add_spaces(spaces);
  for (int k = 0; k < copies; k++) add_bytes(text, pad->len);
  add_bytes(text, part_len);
  if (!before_text) add_spaces(spaces);
}

void add_justified(const char *str, int swidth, size_t slen, const PadSpec *pad, int fs, uint32_t info,
                   bool trailing) {
  int n = fs - swidth;
  if (n <= 0) {
    add_bytes(str, slen);
    return;
  }
  int before, after;
  switch (info & (INFO_J_LEFT | INFO_J_CENTRE)) {
    case INFO_J_LEFT:
      before = 0;
      after = n;
      break;
    // n - n / 2 is the half rounded up, without the n + 1 that overflows
    // for the widest field.
    case INFO_J_CENTRE:
      before = n - n / 2;
      after = n / 2;
      break;
    case INFO_J_LEFT | INFO_J_CENTRE:
      before = n / 2;
      after = n - n / 2;
      break;
    default:
      before = n;
      after = 0;
  }
  add_pad(pad, before, true);
  add_bytes(str, slen);
  if (trailing) add_pad(pad, after, false);
}

// ---- column and table fields ----------------------------------------------

void append_cst(ColumnSlashTable *c) {
  ColumnSlashTable **tail = &sprintf_state->csts;
  while (*tail) tail = &(*tail)->next;
  *tail = c;
}

void unlink_cst(ColumnSlashTable *c) {
  ColumnSlashTable **p = &sprintf_state->csts;
  while (*p != c) p = &(*p)->next;
  *p = c->next;
  free_cst(c);
}

// Prints the column's next line; true when its text is used up.
bool column_line(ColumnSlashTable *c, bool trailing) {
  check_eval_limit();
  const char *text = c->col;
  // The end of the line is found once per line of the text, not once per
  // printed line: a long text without newlines is one line.
  if (!c->line_end || c->line_end < text) {
    const char *nl = static_cast<const char *>(memchr(text, '\n', static_cast<size_t>(c->col_end - text)));
    c->line_end = nl ? nl : c->col_end;
  }
  size_t avail = static_cast<size_t>(c->line_end - text);
  size_t len = 0, width = 0;
  u8_truncate_below_width(text, avail, c->pres, true, true, &len, &width);
  if (len == 0 && avail > 0 && text[0] != ' ') {
    // Nothing fits and there is no break: take one character so the field
    // always moves on.
    len = 1;
    while (len < avail && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) len++;
    width = u8_width(text, len);
  }
  add_justified(text, static_cast<int>(width), len, c->has_pad ? &c->pad : nullptr, c->size, c->info, trailing);
  text += len;
  if (text < c->col_end && *text == ' ') text++;
  if (text < c->col_end && *text == '\n') text++;
  c->col = text;
  return text == c->col_end;
}

// Prints the table's next row; true when the table is finished.
bool add_table(ColumnSlashTable *c, bool another_follows) {
  check_eval_limit();
  const PadSpec *pad = c->has_pad ? &c->pad : nullptr;
  for (int k = 0; k < c->nocols; k++) {
    TableCursor *t = &c->tab[k];
    if (!t->cur) {
      if (pad) add_pad(pad, c->size, true);
      continue;
    }
    const char *e = static_cast<const char *>(memchr(t->cur, '\n', t->end - t->cur));
    if (!e) e = t->end;
    size_t len = e - t->cur;
    size_t width = u8_width(t->cur, len);
    if (width > c->size) u8_truncate_below_width(t->cur, len, c->size, false, false, &len, &width);
    add_justified(t->cur, static_cast<int>(width), len, pad, c->size, c->info,
                  pad || k < c->nocols - 1 || another_follows);
    t->cur = e < t->end ? e + 1 : nullptr;
  }
  if (pad) add_pad(pad, c->remainder, true);
  return c->tab[0].cur == nullptr;
}

ColumnSlashTable *new_cst(const char *s, size_t len, const PadSpec *pad, uint32_t info) {
  auto *c = new ColumnSlashTable();
  c->owned = new char[len + 1];
  memcpy(c->owned, s, len);
  c->owned[len] = '\0';
  if (pad) {
    c->has_pad = true;
    c->pad = *pad;
  }
  c->info = info;
  c->start = current_column();
  append_cst(c);
  return c;
}

void start_column(const char *s, size_t len, const PadSpec *pad, uint32_t info, int fs, int pres,
                  bool trailing, bool last_in_format) {
  ColumnSlashTable *c = new_cst(s, len, pad, info);
  c->col = c->owned;
  c->col_end = c->owned + len;
  c->size = static_cast<uint32_t>(fs > pres ? fs : pres);
  c->pres = pres ? pres : fs;
  c->ends_nl = len > 0 && s[len - 1] == '\n';
  if (column_line(c, trailing)) {
    bool nl = c->ends_nl;
    unlink_cst(c);
    if (nl && last_in_format) add_char('\n');
  }
}

void start_table(const char *s, size_t len, const PadSpec *pad, uint32_t info, int fs, int pres) {
  ColumnSlashTable *c = new_cst(s, len, pad, info);
  const char *text = c->owned, *text_end = text + len;
  int nocols;
  if (len == 0) {
    nocols = 1;
    c->size = pres ? fs / pres : (fs / 2 > 1 ? fs / 2 : 1);
    c->remainder = fs - c->size;
  } else {
    int n = 1, widest = 0;
    const char *p = text;
    while (true) {
      const char *e = static_cast<const char *>(memchr(p, '\n', text_end - p));
      if (!pres) {
        int w = static_cast<int>(u8_width(p, static_cast<size_t>((e ? e : text_end) - p)));
        if (w > widest) widest = w;
      }
      if (!e) break;
      n++;
      p = e + 1;
    }
    nocols = pres ? pres : fs / (widest + 2);
    if (nocols < 1) nocols = 1;
    int rows = (n - 1) / nocols + 1;
    c->size = fs / nocols;
    c->remainder = fs % nocols;
    if (n < nocols) {
      c->remainder += (nocols - n) * c->size;
      nocols = n;
    }
    if (!pres && n > nocols && n % nocols) {
      nocols -= (nocols - n % nocols) / rows;
      c->size = fs / nocols;
      c->remainder = fs % nocols;
    }
    c->tab = new TableCursor[nocols];
    // Column k holds entries k*rows .. (k+1)*rows-1.
    p = text;
    int seen = 0;
    for (int k = 0; k < nocols; k++) {
      while (p < text_end && seen < k * rows) {
        const char *e = static_cast<const char *>(memchr(p, '\n', text_end - p));
        p = e ? e + 1 : text_end;
        seen++;
      }
      c->tab[k].start = c->tab[k].cur = seen == k * rows ? p : text_end;
    }
    for (int k = 0; k < nocols; k++) {
      bool next_found = k + 1 < nocols && c->tab[k + 1].start != text_end;
      c->tab[k].end = next_found ? c->tab[k + 1].start - 1 : text_end;
    }
  }
  if (!c->tab) {
    c->tab = new TableCursor[1];
    c->tab[0].start = c->tab[0].cur = c->tab[0].end = text;
  }
  c->nocols = nocols;
  if (add_table(c, false)) unlink_cst(c);
}

// One pass after another over the pending fields until every one is used up.
// nl: the format byte that ended the line was a newline (not the end).
void flush_pending(bool nl) {
  add_char('\n');
  bool last_column_nl = false;
  while (true) {
    ColumnSlashTable *c = sprintf_state->csts;
    while (c) {
      ColumnSlashTable *next = c->next;
      add_spaces(static_cast<int>(c->start) - static_cast<int>(current_column()));
      bool done;
      if (c->tab) {
        last_column_nl = false;
        done = add_table(c, next != nullptr);
      } else {
        if (c->col > c->owned && c->col[-1] != '\n')
          while (c->col < c->col_end && *c->col == ' ') c->col++;
        done = c->col == c->col_end || column_line(c, next != nullptr);
        last_column_nl = c->ends_nl;
      }
      if (done) unlink_cst(c);
      c = next;
    }
    if (!sprintf_state->csts) break;
    add_char('\n');
  }
  if (nl) add_char('\n');
  if (last_column_nl) add_char('\n');
}

// ---- conversions ------------------------------------------------------------

// Text of one numeric conversion in numbuf; its length.
int format_number(const svalue_t *arg, uint32_t kind, uint32_t info, int pres) {
  char cfmt[24];
  char *f = cfmt;
  *f++ = '%';
  uint32_t sign = info & (INFO_PP_SPACE | INFO_PP_PLUS);
  if (sign == INFO_PP_SPACE) *f++ = ' ';
  if (sign == INFO_PP_PLUS) *f++ = '+';
  if (pres > 0) f += snprintf(f, 8, ".%d", pres > NUMBUF - 1 ? NUMBUF - 1 : pres);
  int n;
  if (kind == INFO_T_FLOAT || kind == INFO_T_G_FLOAT) {
    double d;
    if (arg->type == T_REAL) d = arg->u.real;
    else if (arg->type == T_NUMBER) d = static_cast<double>(arg->u.number);
    else error("ERROR: (s)printf(): Incorrect argument type to %%%c.\n", kind == INFO_T_FLOAT ? 'f' : 'g');
    *f++ = kind == INFO_T_FLOAT ? 'f' : 'g';
    *f = '\0';
    n = snprintf(numbuf, NUMBUF, cfmt, d);
  } else {
    char letter = kind == INFO_T_INT ? 'd' : kind == INFO_T_OCT ? 'o' : kind == INFO_T_HEX ? 'x' : 'X';
    long long v;
    if (arg->type == T_NUMBER) v = arg->u.number;
    else if (arg->type == T_REAL) v = real_to_int(std::floor(arg->u.real));
    else error("ERROR: (s)printf(): Incorrect argument type to %%%c.\n", letter);
    if (kind == INFO_T_INT && sign == 0 && pres <= 0) {
      // Plain %d is by far the most common conversion: no format parsing.
      char digits[24];
      char *d = digits + sizeof digits;
      unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
      do {
        *--d = static_cast<char>('0' + u % 10);
        u /= 10;
      } while (u);
      if (v < 0) *--d = '-';
      n = static_cast<int>(digits + sizeof digits - d);
      memcpy(numbuf, d, n);
      numbuf[n] = '\0';
      return n;
    }
    *f++ = 'l';
    *f++ = 'l';
    *f++ = letter;
    *f = '\0';
    n = snprintf(numbuf, NUMBUF, cfmt, v);
  }
  if (n < 0) n = 0;
  return n < NUMBUF ? n : NUMBUF - 1;
}

// Converts one value.  more: further array elements follow; rest: the format
// after the conversion, up to its end.
void convert(svalue_t *arg, uint32_t info, int fs, int pres, const PadSpec *pad, bool more, const char *rest,
             const char *end) {
  uint32_t kind = info & INFO_T;
  const char *s;
  size_t len;
  switch (kind) {
    case INFO_T_CHAR: {
      LPC_INT cp = arg->type == T_NUMBER ? arg->u.number : 0;
      // Surrogates are defined code points but have no UTF-8 form.
      if (cp <= 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || !u_isdefined(static_cast<UChar32>(cp)))
        sprintf_error(14, nullptr);
      char ch[4];
      int n = u8_encode_codepoint(static_cast<uint32_t>(cp), ch);
      add_justified(ch, static_cast<int>(u8_width(ch, static_cast<size_t>(n))), n, pad, fs, info, true);
      return;
    }
    case INFO_T_INT:
    case INFO_T_OCT:
    case INFO_T_HEX:
    case INFO_T_C_HEX:
    case INFO_T_FLOAT:
    case INFO_T_G_FLOAT: {
      int n = format_number(arg, kind, info, pres);
      add_justified(numbuf, n, n, pad, fs, info, true);
      return;
    }
    case INFO_T_LPC: {
      outbuffer_owner_t text;
      svalue_to_string(arg, &text.out, 0, 0, 0);
      outbuf_keep_whole_characters(&text.out);
      len = text.out.buffer ? text.out.real_size : 0;
      char *made = text.release();
      if (made) {
        sprintf_state->clean.type = T_STRING;
        sprintf_state->clean.subtype = STRING_MALLOC;
        sprintf_state->clean.u.string = made;
      }
      s = made ? made : "";
      break;
    }
    default:  // "s"
      if (arg->type == T_STRING) {
        s = arg->u.string;
        len = svalue_strlen(arg);
      } else if (arg->type == T_NUMBER && arg->u.number == 0) {
        s = "0";
        len = 1;
      } else {
        sprintf_error(6, nullptr);
      }
  }
  if (info & (INFO_COLS | INFO_TABLE)) {
    if (fs == 0) sprintf_error(7, nullptr);
    if (info & INFO_COLS)
      start_column(s, len, pad, info, fs, pres, more || (rest != end && *rest != '\n'), !more && rest == end);
    else
      start_table(s, len, pad, info, fs, pres);
  } else {
    size_t width;
    if (pres > 0)
      u8_truncate_below_width(s, len, pres, false, false, &len, &width);
    else
      width = u8_width(s, len);
    add_justified(s, static_cast<int>(width), len, pad, fs, info, true);
  }
  free_clean(sprintf_state);
}

// Takes the next argument (error 2 when there is none).
svalue_t *next_arg(int argc, svalue_t *argv) {
  if (++sprintf_state->cur_arg >= argc) sprintf_error(2, nullptr);
  return &argv[sprintf_state->cur_arg];
}

// Reads a pad string after its opening quote; returns the closing quote.  A
// NUL byte before the format's end is a pad byte.
const char *parse_pad(const char *p, const char *end, PadSpec *pad) {
  pad->what = p;
  pad->len = 0;
  char local[256];
  int kept = 0;
  for (;; p++) {
    if (p == end) sprintf_error(11, nullptr);
    if (*p == '\'') break;
    if (*p == '\\') {
      if (p[1] != '\\' && p[1] != '\'')
        sprintf_error(15, "padding string '\\' must be followed by another '\\' or single quote");
      p++;
    }
    if (kept < static_cast<int>(sizeof local)) local[kept++] = *p;
    pad->len++;
  }
  if (pad->len == 0) sprintf_error(12, nullptr);
  if (pad->len <= static_cast<int>(sizeof local)) {
    pad->width = static_cast<int>(u8_width(local, static_cast<size_t>(pad->len)));
  } else {
    char *big = new char[pad->len];
    unescape_pad(pad, big);
    pad->width = static_cast<int>(u8_width(big, static_cast<size_t>(pad->len)));
    delete[] big;
  }
  if (pad->width == 0) sprintf_error(12, nullptr);
  return p;
}

// Parses and runs the conversion after a "%" in a format ending at end;
// returns the format position after it.
const char *conversion(const char *p, const char *end, int argc, svalue_t *argv) {
  static const char zero[] = "0";
  svalue_t *arg = next_arg(argc, argv);
  uint32_t info = 0;
  int fs = 0, pres = 0;
  enum { NONE, PRES, BOTH } pending = NONE;
  PadSpec pad_spec;
  const PadSpec *pad = nullptr;
  bool ended = false;
  while (!ended) {
    // The format's end reads as its terminating NUL: an invalid conversion.
    char c = *p;
    switch (c) {
      case ' ': info |= INFO_PP_SPACE; break;
      case '+': info |= INFO_PP_PLUS; break;
      case '-': info |= INFO_J_LEFT; break;
      case '|': info |= INFO_J_CENTRE; break;
      case '=': info |= INFO_COLS; break;
      case '#': info |= INFO_TABLE; break;
      case '@': info |= INFO_ARRAY; break;
      case '.': pending = PRES; break;
      case ':': pending = BOTH; break;
      case '\'':
        p = parse_pad(p + 1, end, &pad_spec);
        pad = &pad_spec;
        break;
      case '*': {
        if (arg->type != T_NUMBER) sprintf_error(3, nullptr);
        LPC_INT v = arg->u.number;
        int iv = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
        arg = next_arg(argc, argv);
        if (pending == PRES) {
          pres = iv;
        } else {
          fs = iv < 0 ? 0 : iv;
          if (pending == BOTH) pres = fs;
        }
        pending = NONE;
        break;
      }
      case 'O': info |= INFO_T_LPC; ended = true; break;
      case 's': info |= INFO_T_STRING; ended = true; break;
      case 'c': info |= INFO_T_CHAR; ended = true; break;
      case 'd':
      case 'i': info |= INFO_T_INT; ended = true; break;
      case 'o': info |= INFO_T_OCT; ended = true; break;
      case 'x': info |= INFO_T_HEX; ended = true; break;
      case 'X': info |= INFO_T_C_HEX; ended = true; break;
      case 'f': info |= INFO_T_FLOAT; ended = true; break;
      case 'g': info |= INFO_T_G_FLOAT; ended = true; break;
      default:
        if (c >= '0' && c <= '9') {
          if (c == '0' && ((p[1] >= '1' && p[1] <= '9') || p[1] == '*')) {
            pad_spec = {zero, 1, 1};
            pad = &pad_spec;
          }
          int64_t num = 0;
          bool overflow = false;  // a width too large for an int becomes 0
          while (*p >= '0' && *p <= '9') {
            if (!overflow) num = num * 10 + (*p - '0');
            if (num > INT32_MAX) overflow = true;
            p++;
          }
          p--;
          int v = overflow ? 0 : static_cast<int>(num);
          if (pending == PRES) {
            pres = v;
          } else {
            fs = v;
            if (pending == BOTH) pres = v;
          }
          pending = NONE;
        } else {
          info |= INFO_T_ERROR;
          ended = true;
          if (p == end) p--;  // the end of the format is left to the scan
        }
    }
    p++;
  }
  if (pending != NONE || pres < 0) sprintf_error(4, nullptr);
  if ((info & INFO_T) == INFO_T_ERROR) sprintf_error(5, nullptr);
  if (info & INFO_ARRAY) {
    if (arg->type != T_ARRAY) sprintf_error(13, nullptr);
    array_t *a = arg->u.arr;
    for (int k = 0; k < a->size; k++) convert(&a->item[k], info, fs, pres, pad, k + 1 < a->size, p, end);
  } else {
    convert(arg, info, fs, pres, pad, false, p, end);
  }
  return p;
}

}  // namespace

char *string_print_formatted(const char *format, size_t format_len, int argc, svalue_t *argv) {
  SprintfState state{};
  state.cur_arg = -1;
  state.clean = const0;
  state.next = sprintf_state;
  sprintf_state = &state;
  StateGuard guard;

  // The format ends at its count: a NUL byte before it is literal text.
  const char *p = format, *run = format, *end = format + format_len;
  while (true) {
    bool at_end = p == end;
    if (at_end || *p == '\n') {
      add_bytes(run, p - run);
      if (state.csts) {
        flush_pending(!at_end);
      } else if (!at_end) {
        add_char('\n');
      }
      if (at_end) break;
      run = ++p;
    } else if (*p == '%') {
      add_bytes(run, p - run);
      if (p + 1 < end && p[1] == '%') {
        add_char('%');
        p += 2;
      } else {
        p = conversion(p + 1, end, argc, argv);
      }
      run = p;
    } else {
      p++;
    }
  }

  char *text = state.obuff.buffer;
  if (!text) return nullptr;
  state.obuff.buffer = nullptr;
  if (state.obuff.real_size == 0) {
    free_malloc_string(text);
    return nullptr;
  }
  if (COUNTED_STRLEN(text) != static_cast<uint32_t>(state.obuff.real_size))
    text = extend_string(text, state.obuff.real_size);
  text[state.obuff.real_size] = '\0';
  return text;
}

void f_sprintf() {
  int n = st_num_arg;
  svalue_t *args = sp - n + 1;
  char *text = string_print_formatted(args->u.string, svalue_strlen(args), n - 1, args + 1);
  pop_n_elems(n);
  if (text)
    push_malloced_string(text);
  else
    push_constant_string("");
}

void f_printf() {
  int n = st_num_arg;
  svalue_t *args = sp - n + 1;
  if (command_giver) {
    char *text = string_print_formatted(args->u.string, svalue_strlen(args), n - 1, args + 1);
    pop_n_elems(n);
    if (text) {
      check_stack(2);
      push_object(command_giver);
      push_malloced_string(text);
      st_num_arg = 2;
      f_tell_object();
    }
    return;
  }
  pop_n_elems(n);
}
