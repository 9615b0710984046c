// parse_command: a pattern of literal words and directives (%s %w %d %i %o
// %l %p, 'quoted', [optional], "/" between alternatives) is matched against
// the words of a command.  Objects answer for themselves through list
// applies (ids, plurals, adjectives); the master adds default lists, its
// prepositions and its word for "all".  Each call works on its own state on
// the C++ stack, so parses nest (an apply may run parse_command again) and
// an error unwinds it through the guards below.
#include "vm/internal/parse_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/livings.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/explode.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/object_lists.h"
#include "vm/internal/base/svalue.h"
#include "vm/internal/master.h"
#include "vm/internal/simulate.h"

namespace {

using word_list = std::vector<std::string>;

// Number words; index 0 (and index 1 of the tens tables) stay empty so that
// "seven" reads as tens 0 plus ones 7.
const char *const num1[] = {"",        "one",     "two",       "three",    "four",
                            "five",    "six",     "seven",     "eight",    "nine",
                            "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                            "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
const char *const num10[] = {"",      "",      "twenty",  "thirty", "forty",
                             "fifty", "sixty", "seventy", "eighty", "ninety"};
const char *const ord1[] = {"",           "first",      "second",      "third",      "fourth",
                            "fifth",      "sixth",      "seventh",     "eighth",     "ninth",
                            "tenth",      "eleventh",   "twelfth",     "thirteenth", "fourteenth",
                            "fifteenth",  "sixteenth",  "seventeenth", "eighteenth", "nineteenth"};
const char *const sord10[] = {"",          "",         "twentieth", "thirtieth", "fortieth",
                              "fiftieth",  "sixtieth", "seventieth", "eightieth", "ninetieth"};

// One candidate's lists, fetched on first use.
struct candidate_t {
  object_t *ob;  // one reference held while the parse runs
  bool loaded = false;
  word_list ids, plurals, adjs;
};

// The state of one running parse.
struct parse_state_t {
  word_list words;
  word_list pattern;
  std::vector<candidate_t> cands;
  word_list ids_d, plurals_d, adjs_d;  // the master's default lists
  word_list preps;                     // the master's prepositions
  bool have_preps = false;
  std::string allword;  // the master's word for "all"
  bool have_allword = false;
  svalue_t *first_slot;  // the first variable's slot; later ones lie below
  int num_slots;
  int next_result = 0;

  ~parse_state_t() {
    for (candidate_t &c : cands) free_object(&c.ob, "parse_command");
  }
};

// An element's outcome: failed, or matched with a new word position and
// possibly a value (moved into a result slot by the caller).
struct element_result_t {
  bool ok = false;
  size_t pos = 0;
  svalue_t value{T_INVALID, 0, {}};

  element_result_t() = default;
  element_result_t(const element_result_t &) = delete;
  element_result_t(element_result_t &&o) noexcept : ok(o.ok), pos(o.pos), value(o.value) {
    o.value.type = T_INVALID;
  }
  element_result_t &operator=(element_result_t &&o) noexcept {
    if (this != &o) {
      release();
      ok = o.ok;
      pos = o.pos;
      value = o.value;
      o.value.type = T_INVALID;
    }
    return *this;
  }
  ~element_result_t() { release(); }
  void release() {
    if (value.type != T_INVALID) free_svalue(&value, "parse_command");
    value.type = T_INVALID;
  }
};

word_list to_words(array_t *arr) {
  word_list out;
  if (!arr) return out;
  for (int i = 0; i < arr->size; i++) {
    if (arr->item[i].type == T_STRING) out.emplace_back(arr->item[i].u.string);
  }
  return out;
}

// Splits at single blanks.
word_list split_words(const char *text) {
  array_t *arr = explode_string(text, static_cast<int>(strlen(text)));
  word_list out = to_words(arr);
  free_array(arr);
  return out;
}

std::string join(const word_list &w, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; i++) {
    if (i > from) s += ' ';
    s += w[i];
  }
  return s;
}

// The string elements of an apply's array answer; has_list tells whether
// the answer was an array at all.
word_list list_apply(const char *fun, object_t *ob, bool *has_list) {
  *has_list = false;
  if (!ob || (ob->flags & O_DESTRUCTED)) return {};
  svalue_t *v = apply(fun, ob, 0, ORIGIN_DRIVER);
  if (!v || v->type != T_ARRAY) return {};
  *has_list = true;
  return to_words(v->u.arr);
}

// Adjectives under both names mudlibs give them: this matcher's and the
// sentence parser's.  Either answer counts and both together add up; the
// second is not asked of an object that the first destructed.
word_list adjective_list_apply(object_t *ob) {
  static const char *const kApplies[] = {"parse_command_adjective_id_list", "parse_command_adjectiv_id_list"};
  word_list all;
  for (const char *fun : kApplies) {
    bool has;
    word_list some = list_apply(fun, ob, &has);
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

void add_candidate(parse_state_t &st, object_t *ob) {
  if (st.cands.size() >= static_cast<size_t>(CONFIG_INT(CFG_MAX_ARRAY_SIZE))) {
    error("Illegal array size.\n");
  }
  add_ref(ob, "parse_command");
  st.cands.push_back(candidate_t{ob});
}

// ob and everything inside it at any depth, depth first, as deep_inventory
// with the top object lists them: a hidden object that the current object
// may not see is left out with its contents.
void add_deep(parse_state_t &st, object_t *ob) {
  array_t *all = deep_inventory(ob, 1, nullptr);
  push_refed_array(all);  // released by the unwinding if a candidate errors
  for (int i = 0; i < all->size; i++) {
    if (all->item[i].type == T_OBJECT) add_candidate(st, all->item[i].u.ob);
  }
  pop_stack();
}

// The plural of a multi-word id: the word before each "of" becomes plural,
// and without any "of" the last word (the head noun).
std::string plural_of_phrase(const std::string &id) {
  word_list w = split_words(id.c_str());
  if (w.size() < 2) return parse_one_plural(id.c_str());
  bool any_of = false;
  for (size_t i = 1; i < w.size(); i++) {
    if (w[i] == "of") {
      w[i - 1] = parse_one_plural(w[i - 1].c_str());
      any_of = true;
    }
  }
  if (!any_of) w.back() = parse_one_plural(w.back().c_str());
  return join(w, 0, w.size());
}

void load_lpc_info(candidate_t &c) {
  if (c.loaded) return;
  c.loaded = true;
  bool has;
  c.plurals = list_apply("parse_command_plural_id_list", c.ob, &has);
  bool derive = !has;
  if (c.ob->flags & O_DESTRUCTED) return;
  c.ids = list_apply("parse_command_id_list", c.ob, &has);
  if (derive) {
    for (const std::string &id : c.ids) c.plurals.push_back(plural_of_phrase(id));
  }
  if (c.ob->flags & O_DESTRUCTED) return;
  c.adjs = adjective_list_apply(c.ob);
}

bool in_list(const word_list &l, const std::string &w) {
  for (const std::string &s : l) {
    if (s == w) return true;
  }
  return false;
}

// Every word of words[from, to) is an adjective of c or a default one, alone
// or within a run of words joined by blanks (longest run first).
bool check_adjectiv(const parse_state_t &st, const candidate_t &c, size_t from, size_t to) {
  size_t i = from;
  while (i < to) {
    size_t len = to - i;
    for (; len > 0; len--) {
      std::string run = join(st.words, i, i + len);
      if (in_list(c.adjs, run) || in_list(st.adjs_d, run)) break;
    }
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Where the id's words first follow in order at or after from; npos if not.
size_t find_string(const word_list &words, const word_list &id, size_t from) {
  if (id.empty()) return std::string::npos;
  for (size_t m = from; m + id.size() <= words.size(); m++) {
    size_t k = 0;
    while (k < id.size() && words[m + k] == id[k]) k++;
    if (k == id.size()) return m;
  }
  return std::string::npos;
}

// Matches candidate k by id at pos; returns the position after the id or
// npos.  A match through a plural list sets *plural.
size_t match_object(parse_state_t &st, size_t k, size_t pos, bool *plural) {
  load_lpc_info(st.cands[k]);
  const candidate_t &c = st.cands[k];
  const word_list *lists[4] = {&st.ids_d, &c.ids, &st.plurals_d, &c.plurals};
  for (int li = *plural ? 2 : 0; li < 4; li++) {
    for (const std::string &id : *lists[li]) {
      word_list idw = split_words(id.c_str());
      size_t m = find_string(st.words, idw, pos);
      if (m == std::string::npos) continue;
      if (m != pos && !check_adjectiv(st, c, pos, m)) continue;
      if (li >= 2) *plural = true;
      return m + idw.size();
    }
  }
  return std::string::npos;
}

// A number word: digits, the all-word (0), cardinals to 99, or ordinals as
// negative values.
bool number_parse(const parse_state_t &st, const std::string &w, LPC_INT *out) {
  int n;
  if (sscanf(w.c_str(), "%d", &n) == 1) {
    if (n < 0) return false;
    *out = n;
    return true;
  }
  if (st.have_allword && w == st.allword) {
    *out = 0;
    return true;
  }
  for (int ten = 0; ten < 10; ten++) {
    int top = ten < 2 ? 19 : 9;
    for (int one = 0; one <= top; one++) {
      if (std::string(num10[ten]) + num1[one] == w && !w.empty()) {
        *out = ten * 10 + one;
        return true;
      }
    }
  }
  for (int ten = 0; ten < 10; ten++) {
    int top = ten < 2 ? 19 : 9;
    for (int one = 0; one <= top; one++) {
      std::string word = one == 0 ? std::string(sord10[ten]) : std::string(num10[ten]) + ord1[one];
      if (!word.empty() && word == w) {
        *out = -(ten * 10 + one);
        return true;
      }
    }
  }
  return false;
}

// %i over the candidates for which use(k) holds: an optional number word,
// then every candidate that matches by id.
element_result_t item_parse(parse_state_t &st, size_t pos, bool livings_only) {
  element_result_t r;
  LPC_INT num = 0;
  bool have_num = number_parse(st, st.words[pos], &num);
  bool plural = have_num && (num == 0 || num > 1);
  size_t p = have_num ? pos + 1 : pos;
  std::vector<object_t *> found;
  size_t furthest = p;
  if (have_num && num == 0 && p >= st.words.size()) {
    for (candidate_t &c : st.cands) {
      if (!livings_only || (c.ob->flags & O_ENABLE_COMMANDS)) found.push_back(c.ob);
    }
  } else if (p < st.words.size()) {
    for (size_t k = 0; k < st.cands.size(); k++) {
      if (livings_only && !(st.cands[k].ob->flags & O_ENABLE_COMMANDS)) continue;
      bool pl = plural;
      size_t e = match_object(st, k, p, &pl);
      if (e == std::string::npos) continue;
      if (pl && !have_num) plural = true;
      found.push_back(st.cands[k].ob);
      if (e > furthest) furthest = e;
    }
  }
  if (found.empty()) return r;
  if (found.size() + 1 > static_cast<size_t>(CONFIG_INT(CFG_MAX_ARRAY_SIZE))) {
    error("array slice too big\n");
  }
  // The array is the result's before the objects are counted into it: a
  // refused count frees it with the result.
  array_t *arr = allocate_array(static_cast<int>(found.size()) + 1);
  r.value.type = T_ARRAY;
  r.value.subtype = 0;
  r.value.u.arr = arr;
  arr->item[0].u.number = have_num ? num : (plural ? 0 : 1);
  for (size_t i = 0; i < found.size(); i++) {
    object_t *ob = found[i];
    if (ob->flags & O_DESTRUCTED) {
      arr->item[i + 1] = const0u;
      continue;
    }
    add_ref(ob, "parse_command");
    arr->item[i + 1].type = T_OBJECT;
    arr->item[i + 1].u.ob = ob;
  }
  r.ok = true;
  r.pos = furthest;
  return r;
}

void set_string(element_result_t &r, const std::string &s) {
  r.value.type = T_STRING;
  r.value.subtype = STRING_MALLOC;
  r.value.u.string = int_string_copy(s.c_str());
}

// Tries one pattern element at pos.
element_result_t try_element(parse_state_t &st, const std::string &el, size_t pos) {
  element_result_t r;
  if (pos >= st.words.size() || el.empty()) return r;
  const std::string &w = st.words[pos];
  char kind = el[0] == '%' ? (el.size() > 1 ? el[1] : '\0') : el[0];
  switch (kind) {
    case '\'': {
      size_t end = el.size() > 1 && el.back() == '\'' ? el.size() - 1 : el.size();
      if (w != el.substr(1, end - 1)) return r;
      r.ok = true;
      r.pos = pos + 1;
      return r;
    }
    case '[': {
      size_t end = el.size() > 1 && el.back() == ']' ? el.size() - 1 : el.size();
      r.ok = true;
      r.pos = w == el.substr(1, end - 1) ? pos + 1 : pos;
      return r;
    }
    case 'w': case 'W':
      r.ok = true;
      r.pos = pos + 1;
      set_string(r, w);
      return r;
    case 'd': case 'D': {
      LPC_INT n;
      if (!number_parse(st, w, &n)) return r;
      r.ok = true;
      r.pos = pos + 1;
      r.value = svalue_t{T_NUMBER, 0, {}};
      r.value.u.number = n;
      return r;
    }
    case 'p': case 'P': {
      r.value = svalue_t{T_NUMBER, 0, {}};
      for (const std::string &prep : st.preps) {
        word_list pw = split_words(prep.c_str());
        if (pw.empty() || pos + pw.size() > st.words.size()) continue;
        size_t k = 0;
        while (k < pw.size() && st.words[pos + k] == pw[k]) k++;
        if (k < pw.size()) continue;
        r.ok = true;
        r.pos = pos + pw.size();
        set_string(r, prep);
        return r;
      }
      return r;
    }
    case 'o': case 'O':
      for (size_t k = 0; k < st.cands.size(); k++) {
        bool pl = false;
        size_t e = match_object(st, k, pos, &pl);
        if (e == std::string::npos) continue;
        object_t *ob = st.cands[k].ob;
        if (ob->flags & O_DESTRUCTED) continue;
        add_ref(ob, "parse_command");
        r.ok = true;
        r.pos = e;
        r.value.type = T_OBJECT;
        r.value.subtype = 0;
        r.value.u.ob = ob;
        return r;
      }
      return r;
    case 'i': case 'I':
      return item_parse(st, pos, false);
    case 'l': case 'L': {
      r = item_parse(st, pos, true);
      if (r.ok) return r;
      // Not among the candidates: the word as a living's name, players first.
      object_t *ob = find_living_object(st.words[pos].c_str(), 1);
      if (!ob) ob = find_living_object(st.words[pos].c_str(), 0);
      if (!ob) return r;
      r.release();
      add_ref(ob, "parse_command");
      r.ok = true;
      r.pos = pos + 1;
      r.value.type = T_OBJECT;
      r.value.subtype = 0;
      r.value.u.ob = ob;
      return r;
    }
    case 's':
      if (el[0] == '%') return r;  // handled by the main loop
      [[fallthrough]];
    default:
      r.ok = true;
      r.pos = pos;
      return r;
  }
}

// Tries the element at pattern index i and its "/" alternatives; *after is
// the index past the whole group.
element_result_t try_group(parse_state_t &st, size_t i, size_t pos, size_t *after) {
  element_result_t r;
  size_t j = i;
  for (;;) {
    r = try_element(st, st.pattern[j], pos);
    if (r.ok || j + 2 >= st.pattern.size() || st.pattern[j + 1] != "/") break;
    j += 2;
  }
  while (j + 2 < st.pattern.size() && st.pattern[j + 1] == "/") j += 2;
  *after = j + 1;
  return r;
}

void store(parse_state_t &st, svalue_t *v) {
  if (v->type == T_INVALID) return;
  int idx = st.next_result++;
  if (idx >= st.num_slots) {
    free_svalue(v, "parse_command");
  } else {
    svalue_t *slot = st.first_slot - idx;
    if (slot->type != T_INVALID) free_svalue(slot, "parse_command");
    *slot = *v;
  }
  v->type = T_INVALID;
}

void store_string(parse_state_t &st, const std::string &s) {
  svalue_t v{T_STRING, STRING_MALLOC, {}};
  v.u.string = int_string_copy(s.c_str());
  store(st, &v);
}

bool run_parse(parse_state_t &st) {
  size_t pos = 0;
  const word_list &pat = st.pattern;
  for (size_t i = 0; i < pat.size();) {
    if (pat[i] == "/") {
      i++;
      continue;
    }
    if (pat[i] == "%s") {
      if (i + 1 == pat.size()) {
        store_string(st, join(st.words, pos, st.words.size()));
        pos = st.words.size();
        i++;
        continue;
      }
      for (size_t p = pos;; p++) {
        if (p >= st.words.size()) return false;
        size_t after;
        element_result_t r = try_group(st, i + 1, p, &after);
        if (!r.ok) continue;
        store_string(st, join(st.words, pos, p));
        store(st, &r.value);
        pos = r.pos;
        i = after;
        break;
      }
      continue;
    }
    size_t after;
    element_result_t r = try_group(st, i, pos, &after);
    if (!r.ok) return false;
    store(st, &r.value);
    pos = r.pos;
    i = after;
  }
  return pos >= st.words.size();
}

int parse(const char *command, svalue_t *objects, const char *pattern, svalue_t *first_slot, int n) {
  parse_state_t st;
  st.first_slot = first_slot;
  st.num_slots = n;
  st.words = split_words(command);
  st.pattern = split_words(pattern);
  if (objects->type == T_ARRAY) {
    array_t *arr = objects->u.arr;
    if (arr->size > CONFIG_INT(CFG_MAX_ARRAY_SIZE)) error("Illegal array size.\n");
    for (int i = 0; i < arr->size; i++) {
      svalue_t *e = &arr->item[i];
      if (e->type != T_OBJECT) continue;
      if (e->u.ob->flags & O_DESTRUCTED) {
        free_svalue(e, "parse_command");
        *e = const0u;
        continue;
      }
      add_candidate(st, e->u.ob);
    }
  } else {
    add_deep(st, objects->u.ob);
  }
  bool has;
  st.ids_d = list_apply("parse_command_id_list", master_ob, &has);
  st.plurals_d = list_apply("parse_command_plural_id_list", master_ob, &has);
  st.adjs_d = adjective_list_apply(master_ob);
  if (master_ob) {
    svalue_t *v = apply_master_ob(APPLY_PARSE_COMMAND_PREPOS_LIST, 0);
    if (v && v != MASTER_NOT_LOADED && v->type == T_ARRAY) {
      st.preps = to_words(v->u.arr);
      st.have_preps = true;
    }
    v = apply_master_ob(APPLY_PARSE_COMMAND_ALL_WORD, 0);
    if (v && v != MASTER_NOT_LOADED && v->type == T_STRING) {
      st.allword = v->u.string;
      st.have_allword = true;
    }
  }
  return run_parse(st) ? 1 : 0;
}

}  // namespace

const char *parse_one_plural(const char *word) {
  static char buf[100];
  size_t len = strlen(word);
  if (len < 3 || len > 91) return word;
  std::string w(word);
  auto ends = [&](const char *s) {
    size_t n = strlen(s);
    return len >= n && w.compare(len - n, n, s) == 0;
  };
  std::string out;
  char before_y = len >= 2 ? w[len - 2] : '\0';
  if (ends("fe")) {
    out = w.substr(0, len - 2) + "ves";
  } else if (ends("f")) {
    out = w.substr(0, len - 1) + "ves";
  } else if (ends("ch") || ends("sh") || ends("s") || ends("x")) {
    out = w + "es";
  } else if (ends("y") && (!strchr("aeiou", before_y) || ends("quy"))) {
    out = w.substr(0, len - 1) + "ies";
  } else {
    static const char *const irregular[][2] = {
        {"corpse", "corpses"}, {"tooth", "teeth"}, {"foot", "feet"},   {"man", "men"},
        {"woman", "women"},    {"child", "children"}, {"sheep", "sheep"}, {"goose", "geese"},
        {"mouse", "mice"},     {"deer", "deer"},   {"moose", "moose"}};
    out = w + "s";
    for (const auto &row : irregular) {
      if (w == row[0]) out = row[1];
    }
  }
  snprintf(buf, sizeof buf, "%s", out.c_str());
  return buf;
}

void f_parse_command(int count) {
  svalue_t *args = sp - 2;
  if (args[0].type != T_STRING) bad_argument(&args[0], T_STRING, 1, F_PARSE_COMMAND);
  if (args[1].type != T_OBJECT && args[1].type != T_ARRAY)
    bad_argument(&args[1], T_OBJECT | T_ARRAY, 2, F_PARSE_COMMAND);
  if (args[2].type != T_STRING) bad_argument(&args[2], T_STRING, 3, F_PARSE_COMMAND);
  // The command and the pattern are read as C strings: a line holding a NUL
  // would be matched by the words before it.
  c_string_arg(&args[0], 1, "parse_command");
  c_string_arg(&args[2], 3, "parse_command");
  check_stack(count + 1);
  // The arguments stay on the stack (kept alive) above the result slots
  // while the parse runs, then are dropped.
  svalue_t saved[3] = {args[0], args[1], args[2]};
  args[0] = svalue_t{T_NUMBER, 0, {}};
  for (int i = 1; i <= count; i++) args[i] = svalue_t{T_INVALID, 0, {}};
  sp = args + count;
  for (svalue_t &s : saved) *++sp = s;
  int result = 0;
  if (*saved[0].u.string) {
    result = parse(sp[-2].u.string, &sp[-1], sp[0].u.string, args + count, count);
  }
  pop_n_elems(3);
  args[0].u.number = result;
}
