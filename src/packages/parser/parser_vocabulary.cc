// The parser's vocabulary: parse_init and parse_refresh give objects their
// record, parse_add_rule / parse_add_synonym / parse_remove keep the verb
// table, parse_dump shows it.  Verbs and special words are found by the
// identity of their shared strings.
#include "packages/parser/parser_vocabulary.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/internal/outbuf.h"
#include "base/internal/stralloc.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/string_value.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/master.h"
#include "vm/internal/simulate.h"

// Entries are chained by the address of `real_name`, so a lookup needs the shared string itself,
// not an equal copy. Removing rules here never frees an entry: a verb that loses its last rule
// stays with an empty list, and the `real` pointer of a synonym keeps pointing at an existing
// entry.
verb_s *verbs[VERB_BUCKETS];
// Rules store a literal as its negated index into this list, so reordering or replacing the list
// while rules exist would change what they mean.
char **literals;
int num_literals;
// Holds one reference of its own; interrogate_master swaps the array after the master has called
// parse_refresh.
array_t *master_user_list;
int parse_active_depth;

namespace {

// Bits of master_state.
constexpr int MASTER_LITERALS_READ = 1, MASTER_SPECIALS_MADE = 2, MASTER_USERS_READ = 4;
// A set bit means that part of interrogate_master is done. The users bit is the only one ever
// cleared, so literals and special words are set up once.
int master_state;

struct token_def_t {
  const char *name;
  int32_t token;
  bool mod_legal;
};
// LIV, OBS and LVS are OBJ with modifiers already set: "LIV" and "OBJ:l" give the same token value
// and the same weight.
const token_def_t tokens[] = {
    {"OBJ", TOKEN_OBJ, true},
    {"STR", TOKEN_STR, false},
    {"WRD", TOKEN_WRD, false},
    {"LIV", TOKEN_OBJ | MOD_LIVING, true},
    {"OBS", TOKEN_OBJ | MOD_PLURAL, true},
    {"LVS", TOKEN_OBJ | MOD_LIVING | MOD_PLURAL, true},
    {nullptr, 0, false},
};

// `arg` is the position for a SPECIAL_ORDINAL word and 0 for the other kinds.
struct special_word_s {
  special_word_s *next;
  char *wrd;  // shared
  int16_t kind, arg;
};
constexpr int SPECIAL_BUCKETS = 16;
special_word_s *special_table[SPECIAL_BUCKETS];

// Chained through `deferred_next`, because a parse standing on a removed rule still follows its
// `next` to reach the rest of the verb's rules.
verb_node_s *deferred_verb_nodes;

// A parse may be walking the rule list or holding the rule, so while one
// runs the node stays whole (its `next` too) and is only marked removed;
// a destructed handler is forgotten, as its object may go before the parse ends.
void release_rule(verb_node_s *vn, bool destructing) {
  if (parse_active_depth > 0) {
    vn->removed = true;
    if (destructing) vn->handler = nullptr;
    vn->deferred_next = deferred_verb_nodes;
    deferred_verb_nodes = vn;
  } else {
    free(vn);
  }
}

// Takes every rule of v whose handler is ob out of v (a synonym has none).
void remove_rules_of(verb_s *v, object_t *ob, bool destructing) {
  if (v->flags & VERB_SYNONYM) return;
  // vp is the address of the link that leads to the current rule, so the head needs no special
  // case. After a removal vp stays where it is, since that link now leads to the following rule,
  // which must be examined too.
  for (verb_node_s **vp = &v->node; *vp;) {
    if ((*vp)->handler == ob) {
      verb_node_s *dead = *vp;
      *vp = dead->next;
      release_rule(dead, destructing);
    } else {
      vp = &(*vp)->next;
    }
  }
}

[[noreturn]] void not_known(object_t *ob) {
  error("/%s is not known by the parser.  Call parse_init() first.\n", ob->obname);
}

void free_string_list(char **list, int n) {
  for (int i = 0; i < n; i++) free_string(list[i]);
  free(list);
}

// The string elements of arr as a new list of shared strings.
int parse_copy_array(array_t *arr, char ***out) {
  *out = nullptr;
  if (!arr || arr->size == 0) return 0;
  // Sized for every element, though non-strings are skipped: an array of "a", 3 and "b" gives n =
  // 2 and leaves one slot unused.
  char **list = static_cast<char **>(malloc(sizeof(char *) * arr->size));
  int n = 0;
  for (int i = 0; i < arr->size; i++) {
    const svalue_t *e = &arr->item[i];
    if (e->type != T_STRING) continue;
    // Either way the list ends up with a reference of its own per entry, which free_string_list
    // later gives back.
    list[n++] = e->subtype == STRING_SHARED ? ref_string(e->u.string) : make_shared_string(e->u.string);
  }
  // Without any string the result is a null list with count 0, the same as for an empty array.
  if (n == 0) {
    free(list);
    return 0;
  }
  *out = list;
  return n;
}

// The table keeps its reference for good, so the word's address stays a valid key for
// check_special_word.
void add_special_word(const char *word, int kind, int arg) {
  auto *sw = static_cast<special_word_s *>(malloc(sizeof(special_word_s)));
  sw->wrd = make_shared_string(word);
  sw->kind = static_cast<int16_t>(kind);
  sw->arg = static_cast<int16_t>(arg);
  int b = pointer_bucket(sw->wrd, SPECIAL_BUCKETS);
  sw->next = special_table[b];
  special_table[b] = sw;
}

// Must run once, as add_special_word doesn't look for duplicates. "a", "an" and "any" act like
// "first", "other" like "second"; forms with digits such as "3rd" are worked out in
// check_special_word.
void make_special_words() {
  static const char *const ordinals[] = {"first", "second", "third", "fourth", "fifth",
                                         "sixth", "seventh", "eighth", "ninth"};
  add_special_word("the", SPECIAL_ARTICLE, 0);
  add_special_word("me", SPECIAL_SELF, 0);
  add_special_word("myself", SPECIAL_SELF, 0);
  add_special_word("all", SPECIAL_ALL, 0);
  add_special_word("of", SPECIAL_OF, 0);
  add_special_word("and", SPECIAL_AND, 0);
  add_special_word("a", SPECIAL_ORDINAL, 1);
  add_special_word("an", SPECIAL_ORDINAL, 1);
  add_special_word("any", SPECIAL_ORDINAL, 1);
  add_special_word("other", SPECIAL_ORDINAL, 2);
  for (int i = 0; i < 9; i++) add_special_word(ordinals[i], SPECIAL_ORDINAL, i + 1);
}

// The master's answer to row fun, or null.
svalue_t *ask_master(int fun) {
  svalue_t *v = apply_master_ob(fun, 0);
  return v == MASTER_NOT_LOADED ? nullptr : v;
}

// Reads one token of a rule at *cursor; 0 at the end of the text.
int32_t tokenize(const char **cursor, int32_t *weight) {
  const char *start = *cursor;
  while (*start == ' ') start++;
  if (!*start) {
    *cursor = start;
    return 0;
  }
  const char *end = start;
  while (*end && *end != ' ') end++;
  *cursor = end;
  size_t n = static_cast<size_t>(end - start);
  // Three characters, or a colon in fourth place with at least one modifier after it, may be a
  // token name. Anything else, and a three-letter word not in the table, is looked up as a
  // literal.
  if (n == 3 || (n >= 5 && start[3] == ':')) {
    for (const token_def_t *t = tokens; t->name; t++) {
      if (strncmp(start, t->name, 3) != 0) continue;
      int32_t tok = t->token;
      // Bare STR and WRD return here with weight 1; with modifiers they reach the loop below,
      // which raises an error.
      if (n == 3 && (tok == TOKEN_STR || tok == TOKEN_WRD)) {
        *weight += 1;
        return tok;
      }
      // Modifiers begin right after the colon. Living adds to the weight, while visible-only and
      // plural each give up a point: OBJ adds 3, LIV 4, OBS 2 and "OBJ:lv" 3.
      for (size_t i = 4; i < n; i++) {
        if (!t->mod_legal) error("Illegal to have modifiers to '%s'\n", t->name);
        switch (start[i]) {
          case 'c': tok |= MOD_CHOOSE; break;
          case 'l': tok |= MOD_LIVING; break;
          case 'p': tok |= MOD_PLURAL; break;
          case 'v': tok |= MOD_VISIBLE_ONLY; break;
          default: error("Unknown modifier '%c'\n", start[i]);
        }
      }
      *weight += 1 + ((tok & MOD_LIVING) ? 1 : 0) + ((tok & MOD_VISIBLE_ONLY) ? 0 : 1) +
                 ((tok & MOD_PLURAL) ? 0 : 1);
      return tok;
    }
  }
  *weight += 1;
  // Literal 0 becomes -1, literal 1 becomes -2, and so on, which keeps literals apart from the
  // positive tokens and from the 0 that ends a rule. Length and bytes are compared because the
  // word in the rule text isn't terminated.
  for (int i = 0; i < num_literals; i++) {
    if (COUNTED_STRLEN(literals[i]) == n && memcmp(literals[i], start, n) == 0) return -(i + 1);
  }
  if (n > 50) error("Unknown token '%.50s...'\n", start);
  error("Unknown token '%.*s'\n", static_cast<int>(n), start);
}

// A rule text read into tokens (0-terminated) with its weight and first two
// literals; raises on any fault before the verb table is touched.
struct parsed_rule_t {
  int32_t token[MAX_RULE_TOKENS];
  // Starts at 1 so that even an empty rule weighs more than 0, which in best_match means that no
  // rule was accepted.
  int32_t weight = 1;
  int16_t lit[2] = {-1, -1};
  bool has_objects = false;
};

void tokenize_rule(const char *rule, parsed_rule_t *out) {
  int n = 0, objects = 0, plurals = 0, lits = 0;
  for (;;) {
    int32_t tok = tokenize(&rule, &out->weight);
    if (tok == 0) break;
    // The last slot is reserved for the terminating 0, so the error comes when a token would need
    // that slot.
    if (n == MAX_RULE_TOKENS - 1) error("Only %i tokens permitted per rule!\n", MAX_RULE_TOKENS);
    // The sign is tested first because a negative literal has high bits set and could pass the
    // TOKEN_OBJ test by accident.
    if (tok > 0 && (tok & TOKEN_OBJ)) {
      if (++objects > 2) error("Only two object tokens allowed per rule.\n");
      if ((tok & MOD_PLURAL) && ++plurals > 1) error("Only one plural token allowed per rule.\n");
      out->has_objects = true;
    }
    // Undoes the encoding of tokenize: -3 is literal 2. Literals after the second stay in the
    // token list but aren't recorded in `lit`.
    if (tok < 0 && lits < 2) out->lit[lits++] = static_cast<int16_t>(-tok - 1);
    out->token[n++] = tok;
  }
  out->token[n] = 0;
}

// The memory comes from malloc, so a field added to the struct must be set here as well. No
// reference is taken on the handler; hook_remove_parser_info unlinks its rules when it is
// destructed.
verb_node_s *new_rule(const parsed_rule_t &pr, object_t *handler) {
  auto *vn = static_cast<verb_node_s *>(malloc(sizeof(verb_node_s)));
  memcpy(vn->token, pr.token, sizeof vn->token);
  vn->weight = pr.weight;
  vn->lit[0] = pr.lit[0];
  vn->lit[1] = pr.lit[1];
  vn->handler = handler;
  vn->next = nullptr;
  vn->deferred_next = nullptr;
  vn->removed = false;
  return vn;
}

// The bucket can be computed only after the name is shared, as it depends on the address. calloc
// leaves the entry without flags, rules or a synonym target.
verb_s *add_verb_entry(const char *real_name, const char *match_name) {
  auto *v = static_cast<verb_s *>(calloc(1, sizeof(verb_s)));
  v->real_name = make_shared_string(real_name);
  v->match_name = make_shared_string(match_name);
  int b = pointer_bucket(v->real_name, VERB_BUCKETS);
  v->next = verbs[b];
  verbs[b] = v;
  return v;
}

// A plain (no synonym) entry named real/match in real's bucket, or null.
verb_s *find_entry(const char *real, const char *match, bool synonym) {
  // findstring gives null for text that is no shared string. Entries hold shared names, so none
  // can match.
  if (!real || !match) return nullptr;
  for (verb_s *v = verbs[pointer_bucket(real, VERB_BUCKETS)]; v; v = v->next) {
    if (v->real_name == real && v->match_name == match && ((v->flags & VERB_SYNONYM) != 0) == synonym)
      return v;
  }
  return nullptr;
}

// The handler's "livings_are_remote" answer sets PINFO_REMOTE_LIVINGS.
void ask_livings_are_remote(object_t *ob) {
  svalue_t *r = safe_apply("livings_are_remote", ob, 0, ORIGIN_DRIVER);
  // The apply may have destructed ob, hence the second look at `pinfo`. A missing answer or the
  // number 0 leaves the flag as it was, so clearing it is up to f_parse_refresh.
  if (r && !(r->type == T_NUMBER && r->u.number == 0) && ob->pinfo)
    ob->pinfo->flags |= PINFO_REMOTE_LIVINGS;
}

// A verb name must hold something other than white space: a sentence's
// verb is a word, never empty.
void check_verb_name(const char *verb, int arg, int instr) {
  for (const char *p = verb; *p; p++) {
    if (!isspace(static_cast<unsigned char>(*p))) return;
  }
  bad_arg(arg, instr);
}

bool has_object_token(const int32_t *tok) {
  for (; *tok; tok++) {
    if (*tok > 0 && (*tok & TOKEN_OBJ)) return true;
  }
  return false;
}

}  // namespace

// Folds higher address bits into the low ones, which vary little between allocated blocks. For
// address 0x12340 and 16 buckets: 0x123 ^ 0x1 ^ 0x12340 = 0x12262, bucket 2, where the plain
// address would give 0.
int pointer_bucket(const char *shared, int n) {
  auto p = reinterpret_cast<uintptr_t>(shared);
  return static_cast<int>(((p >> 8) ^ (p >> 16) ^ p) % static_cast<uintptr_t>(n));
}

// Has to run before a rule is tokenized, because tokenize looks words up in `literals`. Each part
// is skipped once its bit is set, so repeated calls are cheap.
void interrogate_master() {
  if (!(master_state & MASTER_USERS_READ)) {
    if (master_user_list) free_array(master_user_list);
    master_user_list = nullptr;
    svalue_t *v = ask_master(APPLY_PARSE_COMMAND_USERS);
    if (v && v->type == T_ARRAY) {
      // The answer belongs to the apply, so the list needs a reference of its own to outlive it.
      add_counted_ref(v->u.arr);
      master_user_list = v->u.arr;
    } else {
      // An empty array stands in for a missing or unusable answer, so the list isn't null once
      // this part is done.
      master_user_list = allocate_empty_array(0);
    }
    master_state |= MASTER_USERS_READ;
  }
  if (!(master_state & MASTER_LITERALS_READ)) {
    free_string_list(literals, num_literals);
    literals = nullptr;
    num_literals = 0;
    svalue_t *v = ask_master(APPLY_PARSER_PREPOS_LIST);
    if (v && v->type == T_ARRAY) num_literals = parse_copy_array(v->u.arr, &literals);
    master_state |= MASTER_LITERALS_READ;
  }
  if (!(master_state & MASTER_SPECIALS_MADE)) {
    make_special_words();
    master_state |= MASTER_SPECIALS_MADE;
  }
}

// The table is searched by address, so `word` must be a shared string. Words starting with a digit
// are then read as numbers; *arg may be set even when the result is 0.
int check_special_word(const char *word, int *arg) {
  for (special_word_s *sw = special_table[pointer_bucket(word, SPECIAL_BUCKETS)]; sw; sw = sw->next) {
    if (sw->wrd == word) {
      *arg = sw->arg;
      return sw->kind;
    }
  }
  if (!isdigit(static_cast<unsigned char>(word[0]))) return 0;
  const char *p = word;
  // Long digit runs saturate instead of overflowing.
  long n = 0;
  // Below 100000000 another digit gives at most 999999999, which fits an int; from there on digits
  // are skipped. "1234567890" therefore yields 123456789.
  for (; isdigit(static_cast<unsigned char>(*p)); p++) n = n < 100000000 ? n * 10 + (*p - '0') : n;
  *arg = static_cast<int>(n);
  // A bare number is no ordinal: "12" returns 0 but leaves 12 in *arg.
  if (!*p) return 0;
  size_t digits = static_cast<size_t>(p - word);
  int last = word[digits - 1] - '0';
  const char *suffix = "th";
  // A 1 before the last digit keeps "th", as in 11th, 12th and 112th, while 21st and 22nd follow
  // their last digit.
  if (!(digits >= 2 && word[digits - 2] == '1')) {
    if (last == 1) suffix = "st";
    if (last == 2) suffix = "nd";
    if (last == 3) suffix = "rd";
  }
  return strcmp(p, suffix) == 0 ? SPECIAL_ORDINAL : 0;
}

// The result lives in a static buffer that the next call overwrites, and is cut to 1023
// characters.
const char *rule_string(const verb_node_s *rule) {
  static char buf[1024];
  std::string s;
  for (const int32_t *t = rule->token; *t; t++) {
    if (!s.empty()) s += ' ';
    int32_t tok = *t;
    if (tok < 0) {
      s += literals[-tok - 1];
      continue;
    }
    switch (tok) {
      case TOKEN_STR: s += "STR"; break;
      case TOKEN_WRD: s += "WRD"; break;
      default:
        // Choose and visible-only are masked out, so "OBJ:v" prints as OBJ, and "OBJ:l" prints as
        // LIV.
        switch (tok & (TOKEN_OBJ | MOD_LIVING | MOD_PLURAL)) {
          case TOKEN_OBJ | MOD_LIVING: s += "LIV"; break;
          case TOKEN_OBJ | MOD_PLURAL: s += "OBS"; break;
          case TOKEN_OBJ | MOD_LIVING | MOD_PLURAL: s += "LVS"; break;
          default: s += "OBJ"; break;
        }
    }
  }
  snprintf(buf, sizeof buf, "%s", s.c_str());
  return buf;
}

// Leaves PINFO_IDS_READ alone. Nulling the lists and counts makes a second call harmless, which
// interrogate_object relies on.
void remove_ids(parse_info_s *pi) {
  free_string_list(pi->ids, pi->num_ids);
  free_string_list(pi->adjs, pi->num_adjs);
  free_string_list(pi->plurals, pi->num_plurals);
  pi->ids = pi->adjs = pi->plurals = nullptr;
  pi->num_ids = pi->num_adjs = pi->num_plurals = 0;
}

namespace {

// A string-list answer of one of ob's applies into a new list.
int read_list(object_t *ob, const char *fun, char ***out) {
  *out = nullptr;
  svalue_t *v = safe_apply(fun, ob, 0, ORIGIN_DRIVER);
  if (!v || v->type != T_ARRAY) return 0;
  return parse_copy_array(v->u.arr, out);
}

// ob's answer to fun is neither missing nor the number 0.
bool answers_true(object_t *ob, const char *fun) {
  svalue_t *v = safe_apply(fun, ob, 0, ORIGIN_DRIVER);
  return v && !(v->type == T_NUMBER && v->u.number == 0);
}

bool gone(object_t *ob) { return (ob->flags & O_DESTRUCTED) || !ob->pinfo; }

// Replaces one of ob's lists by its answer to fun; false when the apply
// destructed ob.
bool read_into(object_t *ob, const char *fun, char **parse_info_s::*list, int parse_info_s::*count) {
  char **fresh;
  int n = read_list(ob, fun, &fresh);
  // `fresh` isn't attached to the record yet, so it has to be freed here when the record is gone.
  if (gone(ob)) {
    free_string_list(fresh, n);
    return false;
  }
  // Fetched only after the apply, since the record may have been freed while LPC code ran. The old
  // list stays in place until its replacement is ready.
  parse_info_s *info = ob->pinfo;
  free_string_list(info->*list, info->*count);
  info->*list = fresh;
  info->*count = n;
  return true;
}

}  // namespace

// Fills the record from the object's own answers, or returns at once if they were read and no
// refresh is pending. Every apply can destruct the object or re-enter this function, so `gone` is
// checked and the record fetched again after each one.
void interrogate_object(object_t *ob) {
  if (gone(ob)) return;
  parse_info_s *pi = ob->pinfo;
  if (pi->flags & PINFO_IDS_READ) {
    if (!(pi->flags & PINFO_REFRESH)) return;
    remove_ids(pi);
  }
  char **list;
  int n = read_list(ob, "parse_command_id_list", &list);
  if (gone(ob)) {
    free_string_list(list, n);
    return;
  }
  pi = ob->pinfo;
  // A stale list read by an apply that ran meanwhile goes first.
  if (pi->flags & PINFO_IDS_READ) remove_ids(pi);
  pi->ids = list;
  pi->num_ids = n;
  // Set before the remaining applies: a nested call for this object then returns early instead of
  // asking again, and destruction knows there are lists to free.
  pi->flags |= PINFO_IDS_READ;
  // Old answers are dropped first because the questions below only ever set flags.
  pi->flags &= ~(PINFO_LIVING | PINFO_INV_ACCESSIBLE | PINFO_INV_VISIBLE | PINFO_REFRESH);
  if (!read_into(ob, "parse_command_plural_id_list", &parse_info_s::plurals, &parse_info_s::num_plurals))
    return;
  if (!read_into(ob, "parse_command_adjectiv_id_list", &parse_info_s::adjs, &parse_info_s::num_adjs))
    return;
  static const struct {
    const char *fun;
    uint32_t flag;
  } questions[] = {{"is_living", PINFO_LIVING},
                   {"inventory_accessible", PINFO_INV_ACCESSIBLE},
                   {"inventory_visible", PINFO_INV_VISIBLE}};
  for (const auto &q : questions) {
    bool yes = answers_true(ob, q.fun);
    if (gone(ob)) return;
    if (yes) ob->pinfo->flags |= q.flag;
  }
}

// Frees the nodes release_rule put aside, so it must not run while a parse can still reach one of
// them.
void release_deferred_rules() {
  while (deferred_verb_nodes) {
    verb_node_s *vn = deferred_verb_nodes;
    deferred_verb_nodes = vn->deferred_next;
    free(vn);
  }
}

// Destruction: the object's rules leave every verb, then its record goes.
void hook_remove_parser_info(object_t *ob) {
  parse_info_s *pi = ob->pinfo;
  if (!pi) return;
  // Objects that never added a rule skip the walk through the whole verb table.
  if (pi->flags & PINFO_VERB_HANDLER) {
    for (verb_s *&bucket : verbs) {
      for (verb_s *v = bucket; v; v = v->next) {
        remove_rules_of(v, ob, true);
      }
    }
    // Rules it removed itself during the running parse forget it too.
    for (verb_node_s *vn = deferred_verb_nodes; vn; vn = vn->deferred_next) {
      if (vn->handler == ob) vn->handler = nullptr;
    }
  }
  if (pi->flags & PINFO_IDS_READ) remove_ids(pi);
  free(pi);
  ob->pinfo = nullptr;
}

// A second call keeps the existing record with its lists and flags. In a new record no flag is
// set, so the first interrogate_object reads everything.
void f_parse_init() {
  if (current_object->pinfo) return;
  auto *pi = static_cast<parse_info_s *>(calloc(1, sizeof(parse_info_s)));
  pi->ob = current_object;
  current_object->pinfo = pi;
}

void f_parse_refresh() {
  object_t *ob = current_object;
  if (ob == master_ob) {
    // Makes the next interrogate_master ask for the user list again. The master may do this
    // without a record of its own.
    master_state &= ~MASTER_USERS_READ;
    if (!ob->pinfo) return;
  }
  parse_info_s *pi = ob->pinfo;
  if (!pi) not_known(ob);
  // The lists aren't freed here: PINFO_REFRESH makes interrogate_object replace them when the
  // object is next needed. If they were never read, there is nothing to mark.
  uint32_t keep = pi->flags & (PINFO_VERB_HANDLER | PINFO_IDS_READ);
  if (pi->flags & PINFO_IDS_READ) keep |= PINFO_REFRESH;
  pi->flags = keep;
  // Asked right away because the flag was just dropped and interrogate_object doesn't ask this
  // question.
  if ((keep & PINFO_VERB_HANDLER) && !(ob->flags & O_DESTRUCTED)) ask_livings_are_remote(ob);
}

void f_parse_add_rule() {
  const char *verb_text = c_string_arg(sp - 1, 1, "parse_add_rule");
  const char *rule = c_string_arg(sp, 2, "parse_add_rule");
  object_t *handler = current_object;
  check_verb_name(verb_text, 1, EFUN_parse_add_rule);
  if (!handler->pinfo) not_known(handler);
  interrogate_master();
  parsed_rule_t pr;
  tokenize_rule(rule, &pr);
  // Looked up after the master was asked, because LPC code run meanwhile may have made the name a
  // shared string.
  const char *verb = findstring(verb_text);
  verb_s *v = find_entry(verb, verb, false);
  if (!v) v = add_verb_entry(verb_text, verb_text);
  verb_node_s *vn = new_rule(pr, handler);
  if (pr.has_objects) v->flags |= VERB_HAS_OBJECTS;
  // New rules go to the front, so a verb's list runs from newest to oldest.
  vn->next = v->node;
  v->node = vn;
  handler->pinfo->flags |= PINFO_VERB_HANDLER;
  ask_livings_are_remote(handler);
  pop_n_elems(2);
}

void f_parse_add_synonym() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  const char *new_text = c_string_arg(&arg[0], 1, "parse_add_synonym");
  const char *old_text = c_string_arg(&arg[1], 2, "parse_add_synonym");
  check_verb_name(new_text, 1, EFUN_parse_add_synonym);
  check_verb_name(old_text, 2, EFUN_parse_add_synonym);
  const char *new_verb = findstring(new_text), *old_verb = findstring(old_text);
  if (strcmp(new_text, old_text) == 0) error("Verb cannot be a synonym for itself.\n");
  verb_s *old_entry = find_entry(old_verb, old_verb, false);
  if (!old_entry) error("%s is not a verb!\n", old_text);
  // Without a rule text the whole verb gets a synonym: the entry points at the old verb and holds
  // no rules, so rules added to that verb later are reached as well. With one, a single rule is
  // copied to the new name.
  if (num_arg < 3 || arg[2].type != T_STRING) {
    // Repeating the call updates the existing synonym instead of adding another.
    verb_s *syn = find_entry(new_verb, old_verb, true);
    if (!syn) {
      syn = add_verb_entry(new_text, old_text);
    }
    syn->real = old_entry;
    syn->flags = VERB_SYNONYM | (old_entry->flags & VERB_HAS_OBJECTS);
    pop_n_elems(num_arg);
    return;
  }
  interrogate_master();
  parsed_rule_t pr;
  tokenize_rule(arg[2].u.string, &pr);
  verb_node_s *found = nullptr;
  for (verb_node_s *vn = old_entry->node; vn; vn = vn->next) {
    int i = 0;
    while (vn->token[i] == pr.token[i] && vn->token[i] != 0) i++;
    // The loop stops at the first difference or at a shared end, so equality here means both rules
    // ended together. Tokens are compared, not text: "OBJ:l" finds a rule written as "LIV".
    if (vn->token[i] == pr.token[i]) {
      found = vn;
      break;
    }
  }
  if (!found) error("No such rule defined.\n");
  if (found->handler != current_object) error("Rule owned by different object.\n");
  // Made only now: a refused rule leaves no empty entry behind.  The master
  // was asked meanwhile, so the new verb may have become a shared string.
  verb_s *entry = find_entry(findstring(new_text), old_verb, false);
  if (!entry) entry = add_verb_entry(new_text, old_text);
  // The copy takes over handler, weight and literals but is a node of its own, so its `next` must
  // be replaced before it is linked, and it is freed separately from the original.
  auto *copy = static_cast<verb_node_s *>(malloc(sizeof(verb_node_s)));
  *copy = *found;
  copy->next = entry->node;
  entry->node = copy;
  if (has_object_token(copy->token)) entry->flags |= VERB_HAS_OBJECTS;
  pop_n_elems(num_arg);
}

void f_parse_remove() {
  const char *verb = findstring(c_string_arg(sp, 1, "parse_remove"));
  if (verb) {
    for (verb_s *v = verbs[pointer_bucket(verb, VERB_BUCKETS)]; v; v = v->next) {
      if (v->match_name == verb) remove_rules_of(v, current_object, false);
    }
  }
  pop_stack();
}

void f_parse_dump() {
  outbuffer_t out{};
  for (verb_s *bucket : verbs) {
    for (verb_s *v = bucket; v; v = v->next) {
      // Comparing addresses is enough, as both names are shared strings. They differ for synonyms
      // and for entries holding copied rules.
      if (v->real_name == v->match_name)
        outbuf_addv(&out, "Verb %s:\n", v->real_name);
      else
        outbuf_addv(&out, "Verb %s (%s):\n", v->real_name, v->match_name);
      if (v->flags & VERB_SYNONYM) {
        outbuf_addv(&out, "  Synonym for: %s\n", v->real->real_name);
        continue;
      }
      // A rule still in a verb's list has its handler: destruction unlinks the rule before the
      // pointer is cleared.
      for (verb_node_s *vn = v->node; vn; vn = vn->next)
        outbuf_addv(&out, "  (/%s) %s\n", vn->handler->obname, rule_string(vn));
    }
  }
  outbuf_push(&out);
}
