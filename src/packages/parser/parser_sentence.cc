// Sentence matching: the sentence is split into words, its verb found (a
// verb may be several words), the objects around the user loaded as
// candidates with the words that name them, and every rule of the verb is
// matched token by token against every reading of the words.  Complete
// matches go to we_are_finished, which keeps the best one.  Words, ids and
// verbs are compared as shared-string identities.
#include "packages/parser/parser_sentence.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/internal/stralloc.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/object_lists.h"
#include "vm/internal/messages.h"
#include "vm/internal/simulate.h"

word_t words[MAX_SENTENCE_WORDS];
int num_words;
match_t matches[MAX_MATCHES];
object_t *loaded_objects[MAX_CANDIDATES];
int num_objects;
verb_node_s *parse_vn;
verb_s *parse_verb_entry;
object_t *parse_user;
parse_info_s *parse_pi;
array_t *parse_env;
mapping_t *parse_nicks;
object_t *parse_restricted;
int found_level;
int best_match;
int best_num_errors;
int best_error_match;
parser_error_t current_error_info, best_error_info;
bool parse_trace, parse_trace_verbose;

// ---- candidate sets ------------------------------------------------------------------

void bitvec_zero(bitvec_t *bv) { bv->last = 0; }

void bitvec_set(bitvec_t *bv, int i) {
  int w = i / 32;
  while (bv->last <= w) bv->b[bv->last++] = 0;
  bv->b[w] |= 1u << (i % 32);
}

void bitvec_fill(bitvec_t *bv, int n) {
  int full = n / 32;
  for (int w = 0; w < full; w++) bv->b[w] = ~0u;
  bv->last = static_cast<uint16_t>(full);
  if (n % 32) bv->b[bv->last++] = (1u << (n % 32)) - 1;
}

bool bitvec_test(const bitvec_t *bv, int i) {
  int w = i / 32;
  return w < bv->last && ((bv->b[w] >> (i % 32)) & 1);
}

bool bitvec_empty(const bitvec_t *bv) {
  for (int w = 0; w < bv->last; w++) {
    if (bv->b[w]) return false;
  }
  return true;
}

int bitvec_count(const bitvec_t *bv) {
  int n = 0;
  for (int w = 0; w < bv->last; w++) n += __builtin_popcount(bv->b[w]);
  return n;
}

void bitvec_and(bitvec_t *bv, const bitvec_t *other) {
  int n = bv->last < other->last ? bv->last : other->last;
  for (int w = 0; w < n; w++) bv->b[w] &= other->b[w];
  bv->last = static_cast<uint16_t>(n);
}

int bitvec_next(const bitvec_t *bv, int i) {
  int j = i + 1;
  int w = j / 32;
  if (w >= bv->last) return -1;
  uint32_t bits = bv->b[w] & (~0u << (j % 32));
  for (;;) {
    if (bits) return w * 32 + __builtin_ctz(bits);
    if (++w >= bv->last) return -1;
    bits = bv->b[w];
  }
}

namespace {

// ---- per-parse state private to matching ----------------------------------------------

// The sentence as split: lower-cased texts in word_buf, spans as typed.
struct raw_word_t {
  const char *text;
  size_t len;  // of text
  const char *start, *end;
};
char word_buf[1024];
raw_word_t raw_words[MAX_SENTENCE_WORDS];
int num_raw;

uint8_t object_flags[MAX_CANDIDATES];  // 1: in reach
bool objects_loaded;
int num_people;  // remote livings, at the end of the candidates
int me_object;   // parse_user's index, -1 when it is no candidate
bitvec_t my_objects, cur_livings, cur_accessible;

// The words naming candidates, by shared-string identity.
std::unordered_map<const char *, hash_entry_s *> word_hash;

int parse_rule_steps;
bool parse_rule_aborted;

const char *my_word;  // "my", shared once and kept

bool word_byte(unsigned char c) {
  return isalnum(c) || c >= 0x80 || c == '*' || c == '!' || c == '.' || c == ':' || c == '?';
}

// Splits text into raw_words; false when it holds no word or too many.
bool split_sentence(const char *text) {
  num_raw = 0;
  size_t used = 0;
  bool in_word = false;
  const char *wstart = nullptr;
  size_t wtext = 0;
  // Ends the word in progress at the separator sep.
  auto end_word = [&](const char *sep) {
    if (!in_word) return true;
    in_word = false;
    if (num_raw == MAX_SENTENCE_WORDS - 1) return false;
    raw_words[num_raw++] = {word_buf + wtext, used - wtext, wstart, sep - 1};
    word_buf[used++] = '\0';
    return true;
  };
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  while (*p && (isspace(*p) || *p == '\'' || (*p < 0x80 && !isprint(*p)))) p++;
  for (; *p; p++) {
    unsigned char c = *p;
    const char *here = reinterpret_cast<const char *>(p);
    if (isspace(c)) {
      if (!end_word(here)) return false;
      continue;
    }
    if (c == '\'' || (c < 0x80 && !isprint(c))) continue;
    if (word_byte(c)) {
      if (used + 2 > sizeof word_buf) break;  // full: the rest is ignored
      if (!in_word) {
        in_word = true;
        wstart = here;
        wtext = used;
      }
      word_buf[used++] = static_cast<char>(tolower(c));
      continue;
    }
    if (!end_word(here)) return false;
    while (p[1] && !word_byte(p[1]) && !isspace(p[1])) p++;
  }
  if (!end_word(reinterpret_cast<const char *>(p))) return false;
  return num_raw > 0;
}

// Raw words joined by single spaces, one word at a time, as the phrase a
// run of words may be known as.
struct phrase_t {
  char text[sizeof word_buf];  // the raw words take as much room in word_buf
  size_t len = 0;
  // Appends raw word k; the phrase's shared string, or null.
  const char *extend(int k) {
    if (len > 0) text[len++] = ' ';
    memcpy(text + len, raw_words[k].text, raw_words[k].len);
    len += raw_words[k].len;
    return findstring(text, len);
  }
};

// ---- candidates -----------------------------------------------------------------------

bool needs_ids(object_t *ob) {
  parse_info_s *info = ob->pinfo;
  return info && !(ob->flags & O_DESTRUCTED) &&
         (!(info->flags & PINFO_IDS_READ) || (info->flags & PINFO_REFRESH));
}

// Objects held while their ids are read.
struct held_objects_t {
  std::vector<object_t *> obs;
  void hold(object_t *ob) {
    if (obs.size() >= MAX_CANDIDATES || !needs_ids(ob)) return;
    add_ref(ob, "parser");
    obs.push_back(ob);
  }
  ~held_objects_t() {
    for (object_t *&ob : obs) free_object(&ob, "parser");
  }
};

// root and everything inside it, at any depth (no LPC runs while it walks).
void collect_deep(held_objects_t &held, object_t *root) {
  for (object_t *ob = root; ob; ob = next_in_tree(ob, root, true)) held.hold(ob);
}

// Elements of the environment array and its nested arrays read per walk:
// an array may hold itself several times, which nesting alone would let
// grow exponentially.
constexpr int ENV_VISIT_LIMIT = 65536;
int env_visits;

void collect_env(held_objects_t &held, array_t *arr, int depth) {
  if (depth > 100) return;
  for (int i = 0; i < arr->size && ++env_visits <= ENV_VISIT_LIMIT; i++) {
    const svalue_t *e = &arr->item[i];
    if (e->type == T_OBJECT && !(e->u.ob->flags & O_DESTRUCTED)) held.hold(e->u.ob);
    if (e->type == T_ARRAY) collect_env(held, e->u.arr, depth + 1);
  }
}

void add_candidate(object_t *ob, bool reach, bool mine) {
  if (num_objects >= MAX_CANDIDATES) return;
  add_ref(ob, "parser");
  loaded_objects[num_objects] = ob;
  object_flags[num_objects] = reach ? 1 : 0;
  if (mine) bitvec_set(&my_objects, num_objects);
  if (ob == parse_user) me_object = num_objects;
  num_objects++;
}

// The inventory walk: root and, as each record allows, what it holds, depth
// first (each object before its contents).  mine: the object is inside
// parse_user.  Containers may nest deeper than the native stack allows one
// frame per level, so the open levels are kept in a list; no LPC runs.
void rec_add_object(object_t *root, bool reach, bool mine) {
  struct level_t {
    object_t *next;  // the next object of this level to visit
    bool reach, mine;
  };
  std::vector<level_t> levels;
  object_t *ob = root;
  for (;;) {
    if (!(ob->flags & O_DESTRUCTED)) {
      bool below_mine = mine || ob == parse_user;
      bool descend = true;
      if (parse_info_s *info = ob->pinfo) {
        add_candidate(ob, reach, mine);
        descend = info->flags & PINFO_INV_VISIBLE;
        if (!(info->flags & PINFO_INV_ACCESSIBLE)) reach = false;
      }
      if (descend && ob->contains) levels.push_back({ob->contains, reach, below_mine});
    }
    while (!levels.empty() && !levels.back().next) levels.pop_back();
    if (levels.empty()) return;
    level_t &level = levels.back();
    ob = level.next;
    reach = level.reach;
    mine = level.mine;
    level.next = ob->next_inv;
  }
}

// The environment array: objects, each optionally followed by an array of
// what it holds.
void rec_add_env(array_t *arr, bool reach, bool mine, int depth) {
  if (depth > 100) return;
  object_t *prev = nullptr;
  bool prev_mine = false;
  for (int i = 0; i < arr->size && ++env_visits <= ENV_VISIT_LIMIT; i++) {
    const svalue_t *e = &arr->item[i];
    if (e->type == T_OBJECT && !(e->u.ob->flags & O_DESTRUCTED) && e->u.ob->pinfo) {
      add_candidate(e->u.ob, reach, mine);
      prev = e->u.ob;
      prev_mine = mine || prev == parse_user;
      continue;
    }
    if (e->type == T_ARRAY && prev && !(prev->flags & O_DESTRUCTED) && prev->pinfo &&
        (prev->pinfo->flags & PINFO_INV_VISIBLE)) {
      rec_add_env(e->u.arr, reach && (prev->pinfo->flags & PINFO_INV_ACCESSIBLE), prev_mine,
                  depth + 1);
    }
    prev = nullptr;
  }
}

// ob sits in the user's environment as far as the containers on the way
// show their contents.
bool seen_locally(object_t *ob) {
  object_t *env = parse_user ? parse_user->super : nullptr;
  if (!env) return false;
  for (object_t *e = ob->super; e; e = e->super) {
    if (e == env) return true;
    if (e->pinfo && !(e->pinfo->flags & PINFO_INV_VISIBLE)) return false;
  }
  return false;
}

hash_entry_s *add_hash_entry(const char *shared) {
  auto [it, inserted] = word_hash.try_emplace(shared, nullptr);
  if (inserted) {
    auto *e = new hash_entry_s;
    e->name = ref_string(shared);
    e->flags = 0;
    bitvec_zero(&e->noun);
    bitvec_zero(&e->plural);
    bitvec_zero(&e->adj);
    it->second = e;
  }
  return it->second;
}

hash_entry_s *find_hash_entry(const word_t &w) {
  if (w.type != 0) return nullptr;
  auto it = word_hash.find(w.string);
  return it == word_hash.end() ? nullptr : it->second;
}

int add_nick(mapping_t *, mapping_node_s *node, void *) {
  const svalue_t *key = &node->values[0];
  if (key->type != T_STRING) return 0;
  char *word = make_shared_string(key->u.string);
  add_hash_entry(word)->flags |= WORD_NICKNAME;
  free_string(word);
  return 0;
}

void add_words(char **list, int n, uint32_t flag, int index) {
  for (int k = 0; k < n; k++) {
    hash_entry_s *e = add_hash_entry(list[k]);
    e->flags |= flag;
    bitvec_set(flag == WORD_NOUN ? &e->noun : flag == WORD_PLURAL ? &e->plural : &e->adj, index);
  }
}

void load_objects() {
  {
    held_objects_t held;
    if (!parse_env) {
      if (!parse_user || (parse_user->flags & O_DESTRUCTED)) error("No this_player()!\n");
      if (parse_user->super) collect_deep(held, parse_user->super);
    } else {
      env_visits = 0;
      collect_env(held, parse_env, 0);
    }
    interrogate_master();
    for (int i = 0; i < master_user_list->size; i++) {
      const svalue_t *e = &master_user_list->item[i];
      if (e->type == T_OBJECT) held.hold(e->u.ob);
    }
    for (object_t *ob : held.obs) interrogate_object(ob);
  }
  num_objects = 0;
  num_people = 0;
  me_object = -1;
  bitvec_zero(&my_objects);
  if (!parse_env) {
    if (!(parse_user->flags & O_DESTRUCTED) && parse_user->super)
      rec_add_object(parse_user->super, true, false);
  } else {
    env_visits = 0;
    rec_add_env(parse_env, true, false, 0);
  }
  for (int i = 0; i < master_user_list->size && num_objects < MAX_CANDIDATES; i++) {
    const svalue_t *e = &master_user_list->item[i];
    if (e->type != T_OBJECT || (e->u.ob->flags & O_DESTRUCTED) || !e->u.ob->pinfo) continue;
    if (seen_locally(e->u.ob)) continue;
    add_candidate(e->u.ob, true, false);
    num_people++;
  }
  if (parse_nicks) mapTraverse(parse_nicks, add_nick, nullptr);
  bitvec_zero(&cur_livings);
  bitvec_zero(&cur_accessible);
  for (int i = 0; i < num_objects; i++) {
    parse_info_s *info = loaded_objects[i]->pinfo;
    if (!info) continue;  // destructed while the list was made
    if (info->flags & PINFO_IDS_READ) {
      add_words(info->ids, info->num_ids, WORD_NOUN, i);
      add_words(info->plurals, info->num_plurals, WORD_PLURAL, i);
      add_words(info->adjs, info->num_adjs, WORD_ADJECTIVE, i);
    }
    if (info->flags & PINFO_LIVING) bitvec_set(&cur_livings, i);
    if (object_flags[i]) bitvec_set(&cur_accessible, i);
  }
  if (!my_word) my_word = make_shared_string("my");
  hash_entry_s *my = add_hash_entry(my_word);
  my->flags |= WORD_ADJECTIVE;
  for (int i = bitvec_next(&my_objects, -1); i >= 0; i = bitvec_next(&my_objects, i))
    bitvec_set(&my->adj, i);
  objects_loaded = true;
}

// ---- matching -------------------------------------------------------------------------

void parse_rule(parse_state_t *state);

match_t *add_match(parse_state_t *state, int token, int first, int last) {
  match_t *m = &matches[state->num_matches++];
  m->token = static_cast<int16_t>(token);
  m->first = static_cast<int16_t>(first);
  m->last = static_cast<int16_t>(last);
  m->ordinal = 0;
  m->number = -1;
  bitvec_zero(&m->obs);
  if (token == TOKEN_ERROR) state->num_errors++;
  return m;
}

// One more than the index of the first word at or after from that is the
// literal, or 0.
int check_literal(int lit, int from) {
  const char *want = literals[lit];
  for (int i = from; i < num_words; i++) {
    if (words[i].string == want) return i + 1;
  }
  return 0;
}

// An error alternative: the words first..last matched nothing (kind err),
// and the rule goes on after them.
void try_error(const parse_state_t *state, int first, int last, int kind, hash_entry_s *noun) {
  parse_state_t local = *state;
  add_match(&local, TOKEN_ERROR, first, last);
  local.num_errors--;  // note_error counts it
  parser_error_t err;
  err.error_type = kind;
  err.noun = noun;
  err.first = first;
  err.last = last;
  note_error(&local, err);
  local.word_index = last + 1;
  local.tok_index++;
  parse_rule(&local);
}

// A match of the words first..last naming the set obs; the rule goes on.
void try_objects(const parse_state_t *state, int token, int first, int last,
                 const bitvec_t &obs, int ordinal) {
  parse_state_t local = *state;
  match_t *m = add_match(&local, token, first, last);
  m->obs = obs;
  m->ordinal = static_cast<int16_t>(ordinal);
  local.num_objs++;
  local.word_index = last + 1;
  local.tok_index++;
  parse_rule(&local);
}

// Narrows set by the token's living and reach demands; the kind of error
// when nothing is left, else 0.
int narrow(int tok, bitvec_t *set) {
  if (bitvec_empty(set)) return PARSE_ERR_NO_SUCH;
  if (tok & MOD_LIVING) {
    bitvec_and(set, &cur_livings);
    if (bitvec_empty(set)) return PARSE_ERR_NOT_LIVING;
  }
  if (!(tok & MOD_VISIBLE_ONLY)) {
    bitvec_and(set, &cur_accessible);
    if (bitvec_empty(set)) return PARSE_ERR_NOT_ACCESSIBLE;
  }
  return 0;
}

// Resolves a nickname the first time it is met: the mapping's object, when
// it is a candidate, answers to the word.
void resolve_nickname(hash_entry_s *e) {
  e->flags &= ~WORD_NICKNAME;
  if (!parse_nicks) return;
  const svalue_t *v = find_string_in_mapping(parse_nicks, e->name);
  if (!v || v->type != T_OBJECT || (v->u.ob->flags & O_DESTRUCTED) || !v->u.ob->pinfo) return;
  for (int i = 0; i < num_objects; i++) {
    if (loaded_objects[i] == v->u.ob) {
      e->flags |= WORD_NOUN;
      bitvec_set(&e->noun, i);
      return;
    }
  }
}

// The words from `first` on naming objects for token tok; `objects` is the
// working set, `ordinal` the one in force (0: none).
void parse_obj_from(int tok, const parse_state_t *state, int first, int wi, bitvec_t objects,
                    int ordinal) {
  // Error alternatives only while nothing has been accepted and the attempt
  // could still beat the best error.
  auto explore = [state] { return !best_match && state->num_errors < best_num_errors; };
  bool singular_ok = true;
  bool ordinal_ok = ordinal == 0;
  bool noun_taken = false;
  for (; wi < num_words; wi++) {
    if (parse_rule_aborted) return;
    const word_t &w = words[wi];
    int arg = 0;
    int kind = check_special_word(w.string, &arg);
    if (kind == SPECIAL_ARTICLE) continue;
    if (kind == SPECIAL_SELF && me_object >= 0) {
      bitvec_t me;
      bitvec_zero(&me);
      bitvec_set(&me, me_object);
      try_objects(state, tok & ~MOD_PLURAL, first, wi, me, 0);
    }
    if (kind == SPECIAL_ORDINAL && ordinal_ok && !noun_taken && arg > 0) {
      parse_obj_from(tok, state, first, wi + 1, objects, arg > 32767 ? 32767 : arg);
    }
    if (kind == SPECIAL_ALL) {
      int dummy;
      if (wi + 1 < num_words && check_special_word(words[wi + 1].string, &dummy) == SPECIAL_OF) {
        wi++;
        singular_ok = false;
        continue;
      }
      if (tok & MOD_PLURAL)
        try_objects(state, tok, first, wi, objects, 0);
      else
        try_error(state, first, wi, PARSE_ERR_MULTIPLE, nullptr);
      singular_ok = false;
    }
    hash_entry_s *e = find_hash_entry(w);
    if (!e) return;
    if (e->flags & WORD_NICKNAME) resolve_nickname(e);
    if (singular_ok && (e->flags & WORD_NOUN)) {
      bitvec_t set = objects;
      bitvec_and(&set, &e->noun);
      int err = narrow(tok, &set);
      if (!err)
        try_objects(state, tok & ~MOD_PLURAL, first, wi, set, ordinal ? ordinal : 1);
      else if (explore())
        try_error(state, first, wi, err, e);
    }
    if (!ordinal && !noun_taken && (e->flags & WORD_PLURAL)) {
      bitvec_t set = objects;
      bitvec_and(&set, &e->plural);
      int err = (tok & MOD_PLURAL) ? narrow(tok, &set) : PARSE_ERR_MULTIPLE;
      if (!err)
        try_objects(state, tok, first, wi, set, 0);
      else if (explore())
        try_error(state, first, wi, err, e);
    }
    if (singular_ok && (e->flags & WORD_NOUN)) noun_taken = true;
    if (!(e->flags & WORD_ADJECTIVE)) return;
    bitvec_and(&objects, &e->adj);
    if (e->name != my_word) ordinal_ok = false;
  }
}

void parse_obj(int tok, const parse_state_t *state) {
  bitvec_t objects;
  int n = num_objects;
  object_t *handler = parse_vn->handler;
  if (!handler || !handler->pinfo || !(handler->pinfo->flags & PINFO_REMOTE_LIVINGS))
    n -= num_people;
  bitvec_fill(&objects, n);
  parse_obj_from(tok, state, state->word_index, state->word_index, objects, 0);
}

void parse_rule(parse_state_t *state) {
  if (parse_rule_aborted) return;
  if (++parse_rule_steps > MAX_PARSE_STEPS) {
    parse_rule_aborted = true;
    return;
  }
  for (;;) {
    int32_t tok = parse_vn->token[state->tok_index];
    if (state->word_index == num_words) {
      if (tok == 0) we_are_finished(state);
      return;
    }
    if (tok == 0) return;
    if (tok < 0) {
      int lit = -tok - 1;
      if (words[state->word_index].string == literals[lit]) {
        state->word_index++;
        state->tok_index++;
        continue;
      }
      if (state->tok_index == 0) return;
      int32_t prev = parse_vn->token[state->tok_index - 1];
      if (prev <= 0 || !(prev & TOKEN_OBJ)) return;
      int found = check_literal(lit, state->word_index);
      if (!found) return;
      match_t *m = &matches[state->num_matches - 1];
      m->token = TOKEN_ERROR;
      m->last = static_cast<int16_t>(found - 1);
      parser_error_t err;
      err.error_type = PARSE_ERR_UNKNOWN_WORDS;
      err.first = m->first;
      err.last = m->last;
      note_error(state, err);
      state->word_index = found;
      state->tok_index++;
      continue;
    }
    switch (tok & ~MOD_CHOOSE) {
      case TOKEN_WRD:
        add_match(state, TOKEN_WRD, state->word_index, state->word_index);
        state->word_index++;
        state->tok_index++;
        continue;
      case TOKEN_STR:
        if (parse_vn->token[state->tok_index + 1] == 0) {
          add_match(state, TOKEN_STR, state->word_index, num_words - 1);
          state->word_index = num_words;
          state->tok_index++;
          continue;
        }
        for (int e = state->word_index; e < num_words; e++) {
          parse_state_t local = *state;
          add_match(&local, TOKEN_STR, state->word_index, e);
          local.word_index = e + 1;
          local.tok_index++;
          parse_rule(&local);
        }
        return;
      default:
        parse_obj(tok, state);
        if (!best_match && !best_error_match) {
          for (int e = state->word_index; e < num_words; e++)
            try_error(state, state->word_index, e, PARSE_ERR_UNKNOWN_WORDS, nullptr);
        }
        return;
    }
  }
}

// Tries the verb's rules on the words as read.
void try_rules() {
  for (verb_node_s *vn = parse_verb_entry->node; vn; vn = vn->next) {
    if (vn->removed || !vn->handler) continue;  // removed while this parse runs
    if (parse_restricted && vn->handler != parse_restricted) continue;
    if (vn->weight < best_match) continue;
    int pos = 1;
    if (vn->lit[0] >= 0 && !(pos = check_literal(vn->lit[0], 1))) continue;
    if (vn->lit[1] >= 0 && !check_literal(vn->lit[1], pos)) continue;
    parse_vn = vn;
    if (parse_trace_verbose) debug_parse("Trying rule: %s", rule_string(vn));
    parse_state_t state{0, 1, 0, 0, 0};
    parse_rule(&state);
    if (parse_rule_aborted) return;
  }
}

// Reads the raw words from `from` on as words: every run of words that is a
// shared string counts as one word.
void parse_recurse(int from) {
  if (parse_rule_aborted) return;
  if (++parse_rule_steps > MAX_PARSE_STEPS) {
    parse_rule_aborted = true;
    return;
  }
  if (from == num_raw) {
    try_rules();
    return;
  }
  phrase_t phrase;
  for (int k = from; k < num_raw; k++) {
    const char *shared = phrase.extend(k);
    word_t &w = words[num_words];
    if (shared) {
      w = {0, ref_string(shared), raw_words[from].start, raw_words[k].end};
    } else if (k == from) {
      w = {1, raw_words[k].text, raw_words[k].start, raw_words[k].end};
    } else {
      continue;
    }
    num_words++;
    parse_recurse(k + 1);
    num_words--;
    if (w.type == 0) free_string(w.string);
  }
}

}  // namespace

void note_error(parse_state_t *state, const parser_error_t &err) {
  if (state->num_errors++ == 0) current_error_info = err;
}

namespace {

// The typed span of words first..last without outer white space: its first
// character and its length.
const char *typed_span(int first, int last, size_t *len) {
  const char *s = words[first].start, *e = words[last].end;
  while (s <= e && isspace(static_cast<unsigned char>(*s))) s++;
  while (e >= s && isspace(static_cast<unsigned char>(*e))) e--;
  *len = static_cast<size_t>(e - s + 1);
  return s;
}

}  // namespace

std::string typed_text(int first, int last) {
  size_t len;
  const char *s = typed_span(first, last, &len);
  return std::string(s, len);
}

const char *make_typed_string(span_text_t *cache, int first, int last) {
  clear_span_text(cache);
  size_t len;
  const char *s = typed_span(first, last, &len);
  char *text = string_copy_n(s, len);
  *cache = {words[first].start, words[last].end, text};
  return text;
}

void clear_span_text(span_text_t *cache) {
  if (cache->text) free_malloc_string(cache->text);
  *cache = {nullptr, nullptr, nullptr};
}

void debug_parse(const char *fmt, ...) {
  if (!parse_trace) return;
  char buf[2048];
  int indent = parse_active_depth > 1 ? 2 * (parse_active_depth - 1) : 0;
  if (indent > 1000) indent = 1000;
  memset(buf, ' ', static_cast<size_t>(indent));
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf + indent, sizeof buf - static_cast<size_t>(indent) - 1, fmt, ap);
  va_end(ap);
  size_t len = strlen(buf);
  buf[len++] = '\n';
  tell_object(command_giver, buf, len);
}

void parse_sentence(const char *text) {
  best_match = 0;
  best_error_match = 0;
  best_num_errors = 5732;
  current_error_info = parser_error_t{};
  best_error_info = parser_error_t{};
  num_words = 0;
  parse_rule_steps = 0;
  parse_rule_aborted = false;
  if (!split_sentence(text)) return;
  phrase_t phrase;
  for (int i = 0; i < num_raw; i++) {
    const char *verb = phrase.extend(i);
    if (!verb) continue;
    for (verb_s *v = verbs[pointer_bucket(verb, VERB_BUCKETS)]; v; v = v->next) {
      if (v->real_name != verb) continue;
      parse_verb_entry = (v->flags & VERB_SYNONYM) ? v->real : v;
      words[0] = {0, ref_string(verb), raw_words[0].start, raw_words[i].end};
      num_words = 1;
      if (found_level < 1) found_level = 1;
      debug_parse("Verb: %s", verb);
      if (!objects_loaded && (parse_verb_entry->flags & VERB_HAS_OBJECTS)) load_objects();
      parse_recurse(i + 1);
      num_words = 0;
      free_string(words[0].string);
      if (parse_rule_aborted) return;
    }
  }
}

void free_parse_globals() {
  if (parse_nicks) free_mapping(parse_nicks);
  if (parse_env) free_array(parse_env);
  parse_nicks = nullptr;
  parse_env = nullptr;
  parse_pi = nullptr;
  for (int i = 0; i < num_words; i++) {
    if (words[i].type == 0) free_string(words[i].string);
  }
  num_words = 0;
  for (auto &entry : word_hash) {
    free_string(entry.second->name);
    delete entry.second;
  }
  word_hash.clear();
  for (match_t &m : matches) clear_span_text(&m.text);
  for (int i = 0; i < num_objects; i++) free_object(&loaded_objects[i], "parser");
  num_objects = 0;
  num_people = 0;
  objects_loaded = false;
  if (--parse_active_depth == 0) release_deferred_rules();
}
