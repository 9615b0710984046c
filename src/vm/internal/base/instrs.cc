// The static tables of the instruction set, generated at compile time from the
// efun data file.  Nothing here runs at start-up: init_instrs
// (compiler/internal/compiler_utils.cc) copies these rows into `instrs`.
#include "vm/internal/base/instrs.h"

#include <array>

namespace {

// One row of the data file as written.
struct efun_src {
  int num;
  const char *name;
  int min_args;
  int max_args;
  const char *ret;   // one type
  int def;
  const char *args;  // argument lists, see efun_defs.h
};

constexpr efun_src efun_src_rows[] = {
#define EFUN(num, name, mn, mx, ret, def, args) {num, #name, mn, mx, ret, def, args},
#include "vm/internal/efun_defs.h"
};

struct alias_src {
  const char *name;
  int efun;
  int def;
};

constexpr alias_src alias_src_rows[] = {
#define ALIAS(name, efun, def) {#name, EFUN_##efun, def},
#include "vm/internal/efun_defs.h"
};

static_assert(std::size(efun_src_rows) == NUM_EFUNS, "one row per efun number");
static_assert(std::size(alias_src_rows) == NUM_ALIASES, "alias rows");

// --- Reading the type text (compile time only; a malformed row is a build
// error: throwing ends the constant evaluation).

constexpr bool is_word_char(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

constexpr bool word_is(const char *p, int len, const char *w) {
  int i = 0;
  for (; i < len; i++)
    if (w[i] != p[i]) return false;
  return w[i] == '\0';
}

// Reads one type at p (advancing p) and returns its compile-time code.
constexpr int read_type(const char *&p) {
  const char *start = p;
  while (is_word_char(*p)) p++;
  int len = static_cast<int>(p - start);
  int code = 0;
  if (word_is(start, len, "mixed")) code = CT_MIXED;
  else if (word_is(start, len, "void")) code = CT_NOVALUE;
  else if (word_is(start, len, "int")) code = CT_INT;
  else if (word_is(start, len, "string")) code = CT_STRING;
  else if (word_is(start, len, "object")) code = CT_OBJECT;
  else if (word_is(start, len, "mapping")) code = CT_MAPPING;
  else if (word_is(start, len, "function")) code = CT_FUNCTION;
  else if (word_is(start, len, "float")) code = CT_FLOAT;
  else if (word_is(start, len, "buffer")) code = CT_BUFFER;
  else throw "efun_defs.h: unknown type name";
  if (*p == '*') {
    if (code == CT_NOVALUE) throw "efun_defs.h: array of void";
    code |= CT_ARRAY;
    p++;
  }
  return code;
}

constexpr int result_type(const char *ret) {
  const char *p = ret;
  int code = read_type(p);
  if (*p) throw "efun_defs.h: a result is one type";
  return code;
}

// The argument lists of one efun as a flat sequence: per argument its
// compile-time codes and a 0; for "..." a lone 0.  Returns the entry count;
// fills out (if given) and counts the listed arguments and the "...".
struct arg_shape {
  int entries = 0;
  int lists = 0;       // arguments with a type list
  bool varargs = false;
};

constexpr int MAX_EFUN_ENTRIES = 64;  // entries one efun's lists may take

constexpr arg_shape encode_args(const char *args, int *out) {
  arg_shape s;
  const char *p = args;
  while (*p) {
    if (s.varargs) throw "efun_defs.h: \"...\" must come last";
    if (p[0] == '.' && p[1] == '.' && p[2] == '.') {
      p += 3;
      s.varargs = true;
      if (out) out[s.entries] = 0;
      s.entries++;
    } else {
      if (s.entries + 16 > MAX_EFUN_ENTRIES) throw "efun_defs.h: too many argument types";
      for (;;) {
        int code = read_type(p);
        if (code == CT_NOVALUE) throw "efun_defs.h: void argument";
        if (out) out[s.entries] = code;
        s.entries++;
        if (*p != '|') break;
        p++;
      }
      if (*p == '?') p++;
      if (out) out[s.entries] = 0;
      s.entries++;
      s.lists++;
    }
    if (*p == ';') {
      p++;
      if (!*p) throw "efun_defs.h: trailing ';'";
    } else if (*p) {
      throw "efun_defs.h: expected ';' between arguments";
    }
  }
  return s;
}

// Checks one row against the rules of the data file.
constexpr bool check_row(const efun_src &r) {
  arg_shape s = encode_args(r.args, nullptr);
  if (r.max_args == -1) {
    if (!s.varargs) throw "efun_defs.h: variable-argument efun without \"...\"";
  } else {
    if (s.varargs) throw "efun_defs.h: \"...\" on an efun with a maximum";
    if (s.lists != r.max_args) throw "efun_defs.h: max_args differs from the argument count";
  }
  if (r.min_args < 0 || r.min_args > s.lists) throw "efun_defs.h: bad min_args";
  if (r.def != DEFAULT_NONE && r.min_args == 0)
    throw "efun_defs.h: a Default needs an argument to fill";
  result_type(r.ret);
  return true;
}

constexpr bool check_rows() {
  for (int i = 0; i < NUM_EFUNS; i++) {
    if (efun_src_rows[i].num != EFUN_BASE + i) throw "efun_defs.h: numbers out of order";
    check_row(efun_src_rows[i]);
  }
  return true;
}
static_assert(check_rows());

// --- Laying the lists out.  An efun's sequence that already appears in the
// table (whole, anywhere: reading from its start gives the same lists) is not
// stored again, and one that begins with the table's tail only adds the rest.

constexpr int MAX_LIST_ENTRIES = 4096;

struct arg_layout {
  int size = 0;
  std::array<int, MAX_LIST_ENTRIES> types{};
  std::array<int, NUM_EFUNS> index{};
};

constexpr arg_layout lay_out_args() {
  arg_layout l;
  for (int i = 0; i < NUM_EFUNS; i++) {
    int seq[MAX_EFUN_ENTRIES] = {};
    int len = encode_args(efun_src_rows[i].args, seq).entries;
    if (len == 0) continue;  // no arguments: the start is never read
    int found = -1;
    for (int at = 0; at + len <= l.size && found < 0; at++) {
      bool same = true;
      for (int k = 0; k < len && same; k++) same = l.types[at + k] == seq[k];
      if (same) found = at;
    }
    if (found < 0) {
      int overlap = len - 1 < l.size ? len - 1 : l.size;
      for (; overlap > 0; overlap--) {
        bool same = true;
        for (int k = 0; k < overlap && same; k++) same = l.types[l.size - overlap + k] == seq[k];
        if (same) break;
      }
      found = l.size - overlap;
      for (int k = overlap; k < len; k++) {
        if (l.size == MAX_LIST_ENTRIES) throw "efun argument lists overflow";
        l.types[l.size++] = seq[k];
      }
    }
    l.index[i] = found;
  }
  return l;
}

constexpr arg_layout layout = lay_out_args();
constexpr int num_entries = layout.size;

constexpr std::array<int, num_entries> make_types() {
  std::array<int, num_entries> t{};
  for (int i = 0; i < num_entries; i++) t[i] = layout.types[i];
  return t;
}
constexpr std::array<int, num_entries> make_etypes() {
  std::array<int, num_entries> t{};
  for (int i = 0; i < num_entries; i++) t[i] = ctype_to_etype(layout.types[i]);
  return t;
}
constexpr std::array<int, num_entries> arg_types_table = make_types();
constexpr std::array<int, num_entries> arg_etypes_table = make_etypes();

// Run-time mask of argument k (0-based) of an efun: the union of its list.
constexpr uint16_t arg_mask(int efun, int k) {
  const efun_src &r = efun_src_rows[efun - EFUN_BASE];
  int seq[MAX_EFUN_ENTRIES] = {};
  arg_shape s = encode_args(r.args, seq);
  int pos = 0;
  for (int a = 0; a < k; a++) {
    if (pos >= s.entries) return 0;
    while (seq[pos]) pos++;
    pos++;
  }
  uint16_t mask = 0;
  for (; pos < s.entries && seq[pos]; pos++) mask |= ctype_to_etype(seq[pos]);
  return mask;
}

constexpr keyword_t efun_keyword(const char *word, int efun, int def, uint16_t alias_bit) {
  const efun_src &r = efun_src_rows[efun - EFUN_BASE];
  return keyword_t{word,
                   static_cast<uint16_t>(efun | alias_bit),
                   0,
                   nullptr,
                   static_cast<int16_t>(r.min_args),
                   static_cast<int16_t>(r.max_args),
                   static_cast<uint16_t>(result_type(r.ret)),
                   arg_mask(efun, 0),
                   arg_mask(efun, 1),
                   arg_mask(efun, 2),
                   arg_mask(efun, 3),
                   static_cast<int16_t>(layout.index[efun - EFUN_BASE]),
                   static_cast<int16_t>(def)};
}

}  // namespace

const int *const efun_arg_types = arg_types_table.data();
const int *const efun_arg_etypes = arg_etypes_table.data();
const int num_efun_arg_types = num_entries;

// Written by init_instrs (alias bits) and the scanner (leading '_'), so not const.
constinit keyword_t predefs[NUM_PREDEFS] = {
#define EFUN(num, name, ...) efun_keyword(#name, num, efun_src_rows[num - EFUN_BASE].def, 0),
#define ALIAS(name, efun, def) efun_keyword(#name, EFUN_##efun, def, EFUN_ALIAS_BIT),
#include "vm/internal/efun_defs.h"
};

// Every efun entry point, f_ and the efun's name; defined by the packages.
#define EFUN(num, name, ...) void f_##name();
#include "vm/internal/efun_defs.h"

efun_func_t const efun_table[NUM_EFUNS] = {
#define EFUN(num, name, ...) f_##name,
#include "vm/internal/efun_defs.h"
};

const char *const operator_names[NUM_BASE_OPCODES] = {
    "INVALID OPCODE",
#define INSTRS_OPCODE_NAME(name) #name,
    BASE_OPCODE_LIST(INSTRS_OPCODE_NAME)
#undef INSTRS_OPCODE_NAME
};

instr_t instrs[MAX_INSTRS];
