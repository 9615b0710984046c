// Saved-value text: measuring, writing and reading.
#include "vm/internal/base/saved_value.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/strutils.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/class.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/simulate.h"

namespace {

constexpr int MAX_SAVE_DEPTH = 100;

// Characters of a string's text that need a backslash.
bool needs_escape(char c) { return c == '"' || c == '\\' || c == '\r'; }

// Thrown when the text has grown past the writer's bound; save_svalue
// catches it.
struct text_too_long {};

// The text being written and its bound.
struct writer_t {
  std::string &out;
  size_t max_len;
  void check_length() const {
    if (out.size() > max_len) throw text_too_long{};
  }
};

void write_value(svalue_t *v, writer_t &w, int depth);

void prefetch_text(const svalue_t &v) {
  if (v.type == T_STRING) __builtin_prefetch(v.u.string);
}

// The entries in the mapping's own order (buckets from the last, each chain
// from its head), as mapTraverse gives them.  A big mapping's nodes and key
// strings lie scattered in memory, so they are taken a batch at a time and
// fetched ahead of the writing: the misses overlap instead of following one
// another.
void write_entries(mapping_t *m, writer_t &w, int depth) {
  std::string &out = w.out;
  constexpr int kBatch = 32;
  mapping_node_s *batch[kBatch];
  int64_t bucket = m->table_size;
  mapping_node_s *chain = nullptr;
  for (;;) {
    int n = 0;
    while (n < kBatch) {
      while (!chain && bucket >= 0) chain = m->table[bucket--];
      if (!chain) break;
      __builtin_prefetch(chain->next);
      batch[n++] = chain;
      chain = chain->next;
    }
    if (n == 0) return;
    for (int k = 0; k < n; k++) {
      prefetch_text(batch[k]->values[0]);
      prefetch_text(batch[k]->values[1]);
    }
    for (int k = 0; k < n; k++) {
      write_value(&batch[k]->values[0], w, depth);
      out.push_back(':');
      write_value(&batch[k]->values[1], w, depth);
      out.push_back(',');
    }
    // Once a batch: a big mapping is mostly small entries.
    w.check_length();
  }
}

// One walk over the value, appending as it goes: a big mapping's nodes lie
// scattered in memory, and a second walk to measure first costs as much as
// the writing.  out grows geometrically.  A small value can share its
// containers so that the walk has exponentially many paths: each container
// answers the evaluation limit and each element the bound on the length.
void write_value(svalue_t *v, writer_t &w, int depth) {
  std::string &out = w.out;
  switch (v->type) {
    case T_NUMBER: {
      // The same text as "%lld", without printf's cost: saves of large
      // mappings are mostly numbers.
      char tmp[24];
      char *end = std::to_chars(tmp, tmp + sizeof tmp, static_cast<long long>(v->u.number)).ptr;
      out.append(tmp, static_cast<size_t>(end - tmp));
      break;
    }
    case T_REAL: {
      char tmp[400];  // "%f" of the largest double is 316 characters
      int n = snprintf(tmp, sizeof tmp, "%f", v->u.real);
      out.append(tmp, static_cast<size_t>(n));
      break;
    }
    case T_STRING: {
      // Room for the worst case (every character escaped), cut back after.
      size_t len = strlen(v->u.string);
      size_t at = out.size();
      out.resize(at + 2 * len + 2);
      char *b = &out[at];
      *b++ = '"';
      for (const char *p = v->u.string; *p; p++) {
        if (*p == '\n') {
          *b++ = '\r';
          continue;
        }
        if (needs_escape(*p)) *b++ = '\\';
        *b++ = *p;
      }
      *b++ = '"';
      out.resize(static_cast<size_t>(b - out.data()));
      break;
    }
    case T_ARRAY:
    case T_CLASS:
    case T_MAPPING: {
      if (++depth > MAX_SAVE_DEPTH) {
        error("Mappings and/or arrays nested too deep (%d) for save_object -- possibly a reference loop; see "
              "has_cycle()\n",
              MAX_SAVE_DEPTH);
      }
      check_eval_limit();
      if (v->type == T_MAPPING) {
        out.append("([");
        write_entries(v->u.map, w, depth);
        out.append("])");
        break;
      }
      bool cls = v->type == T_CLASS;
      out.append(cls ? "(/" : "({");
      for (int k = 0; k < v->u.arr->size; k++) {
        write_value(&v->u.arr->item[k], w, depth);
        out.push_back(',');
        w.check_length();
      }
      out.append(cls ? "/)" : "})");
      break;
    }
    case T_OBJECT:
    case T_FUNCTION:
      break;
    default:
      debug_message("save_svalue: unknown type %d ignored.\n", v->type);
      break;
  }
}

}  // namespace

bool save_svalue(svalue_t *v, std::string &out, size_t max_len) {
  writer_t w{out, max_len};
  try {
    write_value(v, w, 0);
  } catch (const text_too_long &) {
    return false;
  }
  return out.size() <= max_len;
}

// ---- reading --------------------------------------------------------------

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips up to n characters, never past the end of the text.
char *skip(char *p, int n) {
  while (n-- > 0 && *p) p++;
  return p;
}

// The spellings "%f" gives a float that is not finite: "inf" or "nan" at *p
// (after a sign already taken), ended by anything but a letter or digit.
// The ending character is consumed, as after a number.
bool parse_nonfinite(char **p, bool neg, svalue_t *out) {
  char *s = *p;
  double x;
  if (strncmp(s, "inf", 3) == 0)
    x = HUGE_VAL;
  else if (strncmp(s, "nan", 3) == 0)
    x = std::nan("");
  else
    return false;
  if (isalnum(static_cast<unsigned char>(s[3]))) return false;
  out->type = T_REAL;
  out->subtype = 0;
  out->u.real = neg ? -x : x;
  *p = skip(s + 3, 1);
  return true;
}

// Reads a number whose first character is c from the text at *p (after c);
// the character ending the number is consumed.  False when malformed.
bool parse_numeric(char c, char **p, svalue_t *out) {
  char *s = *p;
  bool neg = c == '-';
  if (neg) {
    if (*s == 'i' || *s == 'n') return parse_nonfinite(p, true, out);
    if (!is_digit(*s)) return false;
    c = *s++;
  }
  // The first digit, where a float's text starts.
  const char *first = s - 1;
  uint64_t n = c - '0';
  while (is_digit(*s)) {
    n = n * 10 + (*s - '0');
    s++;
  }
  char end = *s;
  if (end != '.' && end != 'e') {
    LPC_INT v = static_cast<LPC_INT>(neg ? 0 - n : n);
    out->type = T_NUMBER;
    out->subtype = 0;
    out->u.number = v;
    *p = skip(s, 1);
    return true;
  }
  s++;
  if (end == '.') {
    if (!is_digit(*s) && *s != '\0') return false;
    while (is_digit(*s)) s++;
    end = *s;
    s = skip(s, 1);
  }
  if (end == 'e') {
    if (*s != '+' && *s != '-') return false;
    s++;
    while (is_digit(*s)) s++;
    s = skip(s, 1);
  }
  // The text checked above is a prefix strtod reads whole (the numeric locale
  // is "C"), and it rounds correctly: summing digit by digit drifted, so a
  // large float changed with every save and restore.
  double x = std::strtod(first, nullptr);
  out->type = T_REAL;
  out->subtype = 0;
  out->u.real = neg ? -x : x;
  *p = s;
  return true;
}

// Unescapes a string in place from *p (after the opening quote) up to its
// closing quote, which is left under *p.  Returns the text start with its
// length in *len, or null when the text ends first.
char *parse_string(char **p, size_t *len) {
  char *start = *p, *r = start, *w = start;
  while (*r != '"') {
    if (*r == '\0') return nullptr;
    if (*r == '\\') {
      r++;
      if (*r == '\0') return nullptr;
      *w++ = *r++;
    } else if (*r == '\r') {
      *w++ = '\n';
      r++;
    } else {
      *w++ = *r++;
    }
  }
  *len = w - start;
  *p = r;
  return start;
}

// A new malloc'd counted string, or null when the text is not valid UTF-8.
char *utf8_string(const char *s, size_t len) {
  if (!u8_validate(s, len)) return nullptr;
  char *out = new_string(static_cast<uint32_t>(len));
  memcpy(out, s, len);
  out[len] = '\0';
  return out;
}

// Releases a value under construction unless it is handed over.
struct Holder {
  svalue_t v = const0;
  ~Holder() { int_free_svalue(&v); }
  svalue_t take() {
    svalue_t out = v;
    v = const0;
    return out;
  }
};

// One read: the element counts found by the pre-scan, numbered in the order
// the compounds open, and the next number to hand out while building.
struct Reader {
  std::vector<int> sizes;
  size_t next = 0;

  // Counts the elements of the compound whose contents start at p and of
  // every compound inside it; returns the text after its closing, or null.
  char *prescan(char *p, bool mapping, int depth) {
    size_t index = sizes.size();
    sizes.push_back(0);
    int count = 0;
    bool at_key = true;
    while (true) {
      char delim = mapping && at_key ? ':' : ',';
      char c = *p;
      if (c == '\0') return nullptr;
      if ((c == ']' || c == '}' || c == '/') && p[1] == ')') {
        if ((c == ']') != mapping) return nullptr;
        sizes[index] = count;
        return p + 2;
      }
      if (c == '"') {
        for (p++; *p != '"'; p++) {
          if (*p == '\0') return nullptr;
          if (*p == '\\' && *++p == '\0') return nullptr;
        }
        p++;
        if (*p != delim) return nullptr;
      } else if (c == '(') {
        char k = p[1];
        if (k != '{' && k != '/' && k != '[') return nullptr;
        if (depth + 1 > MAX_SAVE_DEPTH) return nullptr;
        p = prescan(p + 2, k == '[', depth + 1);
        if (!p || *p != delim) return nullptr;
      } else if (c == delim) {
      } else if (mapping && (c == ':' || c == ',')) {
        return nullptr;
      } else {
        p = strchr(p, delim);
        if (!p) return nullptr;
      }
      p++;
      count++;
      at_key = !at_key;
    }
  }

  // The recorded count of the next compound, or -1 when there is none.
  int take_count() { return next < sizes.size() ? sizes[next++] : -1; }

  int compound(char kind, char **p, svalue_t *out) {
    if (kind == '[') return read_mapping(p, out);
    return read_array(p, out, kind == '/');
  }

  int read_array(char **pp, svalue_t *out, bool cls) {
    int bad = cls ? RESTORE_BAD_CLASS : RESTORE_BAD_ARRAY;
    int count = take_count();
    if (count < 0) return bad;
    if (count > CONFIG_INT(CFG_MAX_ARRAY_SIZE)) error(cls ? "Illegal class size.\n" : "Illegal array size.\n");
    Holder h;
    array_t *a = cls ? allocate_class(count) : allocate_empty_array(count);
    h.v.type = cls ? T_CLASS : T_ARRAY;
    h.v.u.arr = a;
    char *p = *pp;
    if (!cls)
      for (int k = 0; k < count; k++) a->item[k] = const0;
    for (int k = 0; k < count; k++) {
      char c = *p;
      if (c == '"') {
        p++;
        size_t len;
        char *s = parse_string(&p, &len);
        if (!s) return bad;
        char *str = utf8_string(s, len);
        if (!str) return bad;
        a->item[k].type = T_STRING;
        a->item[k].subtype = STRING_MALLOC;
        a->item[k].u.string = str;
        p = skip(p, 2);
      } else if (c == ',') {
        p++;
      } else if (c == '(' && (p[1] == '[' || p[1] == '{' || p[1] == '/')) {
        char *q = p + 2;
        int err = compound(p[1], &q, &a->item[k]);
        if (err) return err;
        p = skip(q, 1);
      } else if (c == '-' || is_digit(c)) {
        p++;
        if (!parse_numeric(c, &p, &a->item[k])) return RESTORE_BAD_NUMBER;
      } else if (c == 'i' || c == 'n') {
        if (!parse_nonfinite(&p, false, &a->item[k])) return bad;
      } else {
        return bad;
      }
    }
    // The closing must follow the last element: the pre-scan skips over
    // text that the element reader stops inside.
    if ((p[0] != '}' && p[0] != '/') || p[1] != ')') return bad;
    *pp = p + 2;
    *out = h.take();
    return 0;
  }

  // A key or value of a mapping; err_string: the code of a malformed string.
  int read_entry_part(char **pp, svalue_t *out, bool key) {
    char *p = *pp;
    char c = *p;
    if (c == '"') {
      p++;
      size_t len;
      char *s = parse_string(&p, &len);
      if (!s) return RESTORE_BAD_STRING;
      if (!u8_validate(s, len)) return RESTORE_BAD_UTF8;
      out->type = T_STRING;
      if (key) {
        out->subtype = STRING_SHARED;
        out->u.string = int_make_shared_string_n(s, len, "restore_svalue");
      } else {
        out->subtype = STRING_MALLOC;
        out->u.string = utf8_string(s, len);
      }
      p = skip(p, 2);
    } else if (c == '(' && (p[1] == '[' || p[1] == '{' || p[1] == '/')) {
      char *q = p + 2;
      int err = compound(p[1], &q, out);
      if (err) return err;
      p = skip(q, 1);
    } else if (c == (key ? ':' : ',')) {
      *out = const0;
      p++;
    } else if (c == '-' || is_digit(c)) {
      p++;
      if (!parse_numeric(c, &p, out)) return RESTORE_BAD_NUMBER;
    } else if (c == 'i' || c == 'n') {
      if (!parse_nonfinite(&p, false, out)) return RESTORE_BAD_MAPPING;
    } else {
      return RESTORE_BAD_MAPPING;
    }
    *pp = p;
    return 0;
  }

  int read_mapping(char **pp, svalue_t *out) {
    int count = take_count();
    if (count < 0) return RESTORE_BAD_MAPPING;
    Holder h;
    h.v.type = T_MAPPING;
    h.v.u.map = allocate_mapping(count / 2);
    char *p = *pp;
    while (*p != ']') {
      Holder key, value;
      int err = read_entry_part(&p, &key.v, true);
      if (!err) err = read_entry_part(&p, &value.v, false);
      if (err) return err;
      svalue_t *slot = find_for_insert(h.v.u.map, &key.v, 1);
      *slot = value.take();
    }
    *pp = skip(p, 2);
    *out = h.take();
    return 0;
  }
};

}  // namespace

int restore_svalue(char *text, svalue_t *v) {
  char c = text[0];
  if (c == '"') {
    char *p = text + 1;
    size_t len;
    char *s = parse_string(&p, &len);
    if (!s || p[1] != '\0') return RESTORE_BAD_STRING;
    char *str = utf8_string(s, len);
    if (!str) return RESTORE_BAD_UTF8;
    v->type = T_STRING;
    v->subtype = STRING_MALLOC;
    v->u.string = str;
    return 0;
  }
  if (c == '(') {
    char k = text[1];
    if (k != '{' && k != '[' && k != '/') return RESTORE_BAD_VALUE;
    Reader r;
    int bad = k == '[' ? RESTORE_BAD_MAPPING : k == '/' ? RESTORE_BAD_CLASS : RESTORE_BAD_ARRAY;
    if (!r.prescan(text + 2, k == '[', 0)) return bad;
    char *p = text + 2;
    svalue_t out = const0;
    int err = r.compound(k, &p, &out);
    if (!err) *v = out;
    return err;
  }
  if (c == '-' || is_digit(c)) {
    char *p = text + 1;
    svalue_t out;
    if (!parse_numeric(c, &p, &out)) return RESTORE_BAD_NUMBER;
    *v = out;
    return 0;
  }
  if (c == 'i' || c == 'n') {
    char *p = text;
    svalue_t out;
    if (parse_nonfinite(&p, false, &out)) {
      *v = out;
      return 0;
    }
  }
  v->type = T_NUMBER;
  v->u.number = 0;
  return 0;
}
