// What happens to a complete match: the user and the rule's handler are
// asked whether the action is possible (can_), each named object whether
// it may be used (direct_ / indirect_), the best match is kept with the
// arguments of its do_ functions, and refusals become the master's error
// answers.  Also the two efuns that run a parse, parse_sentence and
// parse_my_rules.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "packages/core/c_string_arg.h"
#include "packages/parser/parser_sentence.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/master.h"
#include "vm/internal/simulate.h"

namespace {

// Handler prefixes by "which": 4 and 5 ask with both objects chosen.
const char *const prefixes[] = {"can_", "direct_", "indirect_", "do_", "direct_", "indirect_"};
constexpr int WHICH_CAN = 0, WHICH_DO = 3, WHICH_DIRECT_PAIR = 4, WHICH_INDIRECT_PAIR = 5;

// One do_ function form with its arguments.
struct sub_result_t {
  std::string func;
  std::vector<svalue_t> args;  // owned
};

// The accepted match: the handler and its four do_ forms.
struct parse_result_t {
  object_t *ob = nullptr;  // one reference
  sub_result_t res[4];

  parse_result_t() = default;
  parse_result_t(const parse_result_t &) = delete;
  parse_result_t &operator=(const parse_result_t &) = delete;
  ~parse_result_t() {
    for (sub_result_t &r : res) {
      for (svalue_t &v : r.args) free_svalue(&v, "parser");
    }
    if (ob) free_object(&ob, "parser");
  }
};

std::unique_ptr<parse_result_t> best_result;

// A refusal message of one candidate of a plural object.
struct saved_error_s {
  parser_error_t err;
  int obj;
};

parser_error_t parallel_error_info;
std::vector<saved_error_s> parallel_errors;
int direct_object, indirect_object;  // candidates of a pair being asked

enum check_t { REFUSED, ACCEPTED, ACCEPTED_WITH_MESSAGE };

bool destructed_ob(const object_t *ob) { return !ob || (ob->flags & O_DESTRUCTED); }

// Pushes s as a new string, cut to the maximum string length.
void push_text(const std::string &s) { copy_and_push_string(s.c_str()); }

void push_candidate(int i) {
  if (i < 0 || destructed_ob(loaded_objects[i]))
    push_number(0);
  else
    push_object(loaded_objects[i]);
}

bool is_object_token(int32_t tok) { return tok > 0 && (tok & TOKEN_OBJ); }
bool plural_match(const match_t &m) { return m.token != TOKEN_ERROR && (m.token & MOD_PLURAL); }

void push_the_error(parser_error_t *err, int obj);

// The set's objects as an array, higher candidates first; with_errors puts
// the master's answer for each saved refusal in front.
void push_bitvec_as_array(const bitvec_t &set, bool with_errors) {
  int n = bitvec_count(&set);
  int ne = with_errors ? static_cast<int>(parallel_errors.size()) : 0;
  array_t *arr = allocate_empty_array(n + ne);
  push_refed_array(arr);
  int pos = n + ne;
  for (int i = bitvec_next(&set, -1); i >= 0; i = bitvec_next(&set, i)) {
    svalue_t *slot = &arr->item[--pos];
    if (destructed_ob(loaded_objects[i])) {
      *slot = const0u;
    } else {
      add_ref(loaded_objects[i], "parser");
      slot->type = T_OBJECT;
      slot->subtype = 0;
      slot->u.ob = loaded_objects[i];
    }
  }
  for (int k = 0; k < ne; k++) {
    arr->item[k] = const0u;
    push_the_error(&parallel_errors[static_cast<size_t>(k)].err, parallel_errors[static_cast<size_t>(k)].obj);
    arr->item[k] = *sp--;
  }
}

// Pushes a malloc'd string held elsewhere, with a reference of its own.
inline void push_held_string(const char *s) {
  check_stack(1);  // no failure once the reference is taken
  sp++;
  sp->type = T_STRING;
  sp->subtype = STRING_MALLOC;
  sp->u.string = ref_counted_string(s);
}

// The typed text of match m as a handler argument: at most 1023 bytes.
void push_match_text(match_t &m) {
  const char *text = typed_string(&m.text, m.first, m.last);
  if (COUNTED_STRLEN(text) <= 1023)
    push_held_string(text);
  else
    push_text(std::string(text, 1023));
}

// An object token's name reads as plural ("obs", "lvs") in this form.
bool plural_name(const match_t &m, int which, int objpos) {
  return which >= 1 && which <= 3 && (objpos < which || which == WHICH_DO) && plural_match(m);
}

// The handler names of the rule being tried, each made once per prefix,
// form and plural reading of the (at most two) object tokens, as shared
// strings with one reference each; likewise the rule's text.  A complete
// match asks up to eight forms, and a long sentence makes millions of
// complete matches of one rule.  Dropped when another rule or verb is
// tried and when the parse ends.
struct handler_names_t {
  const verb_node_s *rule = nullptr;
  const verb_s *verb = nullptr;
  char *names[6][4][4] = {};
  char *rule_text = nullptr;  // rule_string, a malloc'd string

  void clear() {
    for (auto &by_which : names) {
      for (auto &by_form : by_which) {
        for (char *&name : by_form) {
          if (name) free_string(name);
          name = nullptr;
        }
      }
    }
    if (rule_text) free_malloc_string(rule_text);
    rule_text = nullptr;
    rule = nullptr;
    verb = nullptr;
  }
  // Empties the cache when the rule or verb is no longer the one tried.
  void follow() {
    if (rule == parse_vn && verb == parse_verb_entry) return;
    clear();
    rule = parse_vn;
    verb = parse_verb_entry;
  }
};
handler_names_t handler_names;

// The handler function of form `tr` with prefix `which`: a shared string
// that the cache holds.
const char *handler_name(int which, int tr) {
  handler_names.follow();
  int plurals = 0, mi = 0, objpos = 0;
  // Only the direct_, indirect_ and do_ forms read objects as plural.
  for (const int32_t *t = parse_vn->token; *t && which >= 1 && which <= 3; t++) {
    if (*t < 0) continue;
    const match_t &m = matches[mi++];
    if (is_object_token(*t) && plural_name(m, which, ++objpos)) plurals |= 1 << (objpos - 1);
  }
  char *&slot = handler_names.names[which][tr][plurals];
  if (slot) return slot;
  std::string name = prefixes[which];
  name += tr < 2 ? parse_verb_entry->match_name : tr == 3 ? "verb_rule" : "verb";
  objpos = 0;
  for (const int32_t *t = parse_vn->token; *t; t++) {
    name += '_';
    int32_t tok = *t;
    if (tok < 0) {
      if (tr == 0) name += literals[-tok - 1];
      if (tr == 1 || tr == 2) name += "word";
    } else if (!is_object_token(tok)) {
      name += tok == TOKEN_STR ? "str" : "wrd";
    } else {
      bool plural = plurals & (1 << objpos++);
      name += (tok & MOD_LIVING) ? (plural ? "lvs" : "liv") : (plural ? "obs" : "obj");
    }
  }
  if (name.size() > 1023) name.resize(1023);
  slot = make_shared_string(name.c_str());
  return slot;
}

// Pushes the arguments of form `tr` with prefix `which` and returns their
// count.  target: the candidate being checked.
int push_handler_args(int which, int tr, int target) {
  int pushed = 0;
  if (tr >= 2) {
    push_shared_string(parse_verb_entry->match_name);
    pushed++;
  }
  if (tr == 3) {
    handler_names.follow();
    if (!handler_names.rule_text) handler_names.rule_text = string_copy(rule_string(parse_vn));
    push_held_string(handler_names.rule_text);
    pushed++;
  }
  int mi = 0, objpos = 0;
  for (const int32_t *t = parse_vn->token; *t; t++) {
    int32_t tok = *t;
    if (tok < 0) {
      if (tr == 1 || tr == 2) {
        push_shared_string(literals[-tok - 1]);
        pushed++;
      }
      continue;
    }
    match_t &m = matches[mi++];
    pushed++;
    if (!is_object_token(tok)) {
      push_match_text(m);
      continue;
    }
    objpos++;
    if (which >= WHICH_DIRECT_PAIR)
      push_candidate(objpos == 1 ? direct_object : indirect_object);
    else if (which != WHICH_DO && objpos == which)
      push_candidate(target);
    else if (m.token == TOKEN_ERROR || (which != WHICH_DO && objpos > which))
      push_number(0);
    else if (plural_match(m))
      push_bitvec_as_array(m.obs, which == WHICH_DO);
    else
      push_candidate(m.number);
  }
  return pushed;
}

// The typed words of the verb (forms 2 and 3) and of each non-literal token.
span_text_t verb_text;
int push_real_names(int tr) {
  int pushed = 0;
  if (tr >= 2) {
    push_held_string(typed_string(&verb_text, 0, 0));
    pushed++;
  }
  int mi = 0;
  for (const int32_t *t = parse_vn->token; *t; t++) {
    if (*t < 0) continue;
    match_t &m = matches[mi++];
    push_held_string(typed_string(&m.text, m.first, m.last));
    pushed++;
  }
  return pushed;
}

// Asks form `tr` with prefix `which` of target (caught): its answer, or
// null when it has none.  *name: the function's name.  A complete match
// asks up to eight forms and handlers define few of them: a function the
// target surely lacks is left out, with the building of its arguments
// (only their room on the stack is checked, as pushing them would).
svalue_t *ask_form(object_t *target, int which, int tr, int cand, const char **name) {
  *name = handler_name(which, tr);
  if (apply_surely_misses(*name, target)) {
    int n = tr >= 2 ? 2 : 0;  // the verb's match name and typed text
    if (tr == 3) n++;         // the rule
    for (const int32_t *t = parse_vn->token; *t; t++) n += *t > 0 ? 2 : (tr == 1 || tr == 2);
    check_stack(n);
    return nullptr;
  }
  int n = push_handler_args(which, tr, cand);
  n += push_real_names(tr);
  return safe_apply_shared(*name, target, n, ORIGIN_DRIVER);
}

parser_error_t message_error(std::string text) {
  parser_error_t e;
  e.error_type = PARSE_ERR_MESSAGE;
  e.str = std::move(text);  // cut when pushed
  return e;
}

// "You can't <verb> ..." naming the objects chosen so far; objects from
// the which-th on read "that".
parser_error_t make_error_message(int which) {
  std::string s = "You can't ";
  s += words[0].string;
  s += ' ';
  int mi = 0, objpos = 0;
  for (const int32_t *t = parse_vn->token; *t; t++) {
    int32_t tok = *t;
    if (tok < 0) {
      s += literals[-tok - 1];
    } else {
      const match_t &m = matches[mi++];
      int k = mi;
      if (tok == TOKEN_WRD) {
        s += typed_text(m.first, m.last);
      } else if (tok == TOKEN_STR) {
        s += k == which ? "that" : typed_text(m.first, m.last);
      } else {
        objpos++;
        if (which == 0 || k == which || objpos >= which || plural_match(m)) {
          s += "that";
        } else {
          std::string name = "the thing";
          if (m.token != TOKEN_ERROR && m.number >= 0 && !destructed_ob(loaded_objects[m.number])) {
            svalue_t *r = safe_apply("the_short", loaded_objects[m.number], 0, ORIGIN_DRIVER);
            if (r && r->type == T_STRING) name = r->u.string;
          }
          s += name;
        }
      }
    }
    s += ' ';
    if (s.size() >= 1023) break;
  }
  if (s.size() > 1022) s.resize(1022);
  s.back() = '.';
  s += '\n';
  return message_error(std::move(s));
}

// The "You can't ..." message of a refused can_ check, made only when it
// becomes the best error (we_are_finished): most refused attempts never do.
// It is always the first error of the attempt whose checks ran, so that
// attempt's matches are still in place when it is made.
parser_error_t pending_cant_message() {
  parser_error_t e;
  e.error_type = PARSE_ERR_MESSAGE;
  e.cant_pending = true;
  return e;
}

// Asks candidate `cand` (and then the handler) with prefix `which`.
check_t parallel_check_functions(int cand, parse_state_t *state, int which) {
  parallel_error_info = parser_error_t{};
  object_t *ob = loaded_objects[cand];
  if (destructed_ob(ob)) return REFUSED;
  for (int tr = 0; tr < 8; tr++) {
    object_t *target = tr < 4 ? ob : parse_vn->handler;
    if (destructed_ob(target) || destructed_ob(ob)) return REFUSED;
    const char *name;
    svalue_t *r = ask_form(target, which, tr & 3, cand, &name);
    if (!r) continue;
    // The trace below runs an apply of its own, which replaces *r.
    if (r->type == T_NUMBER) {
      LPC_INT answer = r->u.number;
      debug_parse("%s on /%s: %lld", name, target->obname, static_cast<long long>(answer));
      if (answer) return destructed_ob(ob) ? REFUSED : ACCEPTED;
      if (state->num_errors == 0) parallel_error_info = make_error_message(which);
      return REFUSED;
    }
    if (r->type == T_STRING) {
      std::string text = r->u.string;
      debug_parse("%s on /%s: \"%s\"", name, target->obname, text.c_str());
      if (text[0] == '#') {
        parallel_error_info = message_error(text.substr(1));
        return REFUSED;
      }
      parallel_error_info = message_error(std::move(text));
      return ACCEPTED_WITH_MESSAGE;
    }
  }
  if (state->num_errors == 0) parallel_error_info = make_error_message(0);
  return REFUSED;
}

parser_error_t ordinal_error(int accepted) {
  parser_error_t e;
  e.error_type = PARSE_ERR_ORDINAL;
  e.ord_error = accepted;
  return e;
}

parser_error_t ambiguous_error(const bitvec_t &set) {
  parser_error_t e;
  e.error_type = PARSE_ERR_AMBIGUOUS;
  e.obs = set;
  return e;
}

// The match names nothing usable: one more error for the attempt.
void error_match(match_t &m, parse_state_t *state, const parser_error_t &err) {
  m.token = TOKEN_ERROR;
  note_error(state, err);
}

void resolve_plural(match_t &m, parse_state_t *state, int objpos) {
  bitvec_t keep;
  bitvec_zero(&keep);
  parser_error_t last;
  for (int i = bitvec_next(&m.obs, -1); i >= 0; i = bitvec_next(&m.obs, i)) {
    check_t r = parallel_check_functions(i, state, objpos);
    if (r == ACCEPTED) {
      bitvec_set(&keep, i);
      continue;
    }
    if (parallel_error_info.error_type) last = parallel_error_info;
    if (r == ACCEPTED_WITH_MESSAGE) parallel_errors.push_back({parallel_error_info, i});
  }
  m.obs = keep;
  if (bitvec_empty(&keep)) error_match(m, state, last);
}

// One of two objects: refusals and messages leave the set; the first plain
// acceptance is the provisional choice.
void resolve_one_of_two(match_t &m, parse_state_t *state, int objpos) {
  bitvec_t keep;
  bitvec_zero(&keep);
  parser_error_t last;
  int first = -1;
  for (int i = bitvec_next(&m.obs, -1); i >= 0; i = bitvec_next(&m.obs, i)) {
    if (parallel_check_functions(i, state, objpos) == ACCEPTED) {
      bitvec_set(&keep, i);
      if (first < 0) first = i;
    } else if (parallel_error_info.error_type) {
      last = parallel_error_info;
    }
  }
  m.obs = keep;
  m.number = first;
  if (first < 0) error_match(m, state, last);
}

void resolve_single(match_t &m, parse_state_t *state, int objpos) {
  parser_error_t last;
  if (m.ordinal > 0) {
    int n = m.ordinal, asked = 0, accepted = 0;
    int held = bitvec_count(&m.obs);
    parser_error_t nth;
    for (int i = bitvec_next(&m.obs, -1); i >= 0; i = bitvec_next(&m.obs, i)) {
      check_t r = parallel_check_functions(i, state, objpos);
      asked++;
      if (r == REFUSED) {
        if (asked == n) nth = parallel_error_info;
        continue;
      }
      if (++accepted == n) {
        m.number = i;
        if (r == ACCEPTED_WITH_MESSAGE) error_match(m, state, parallel_error_info);
        return;
      }
    }
    error_match(m, state, held >= n ? nth : ordinal_error(accepted));
    return;
  }
  bitvec_t accepted_set;
  bitvec_zero(&accepted_set);
  int count = 0, one = -1;
  parser_error_t one_message;
  for (int i = bitvec_next(&m.obs, -1); i >= 0; i = bitvec_next(&m.obs, i)) {
    check_t r = parallel_check_functions(i, state, objpos);
    if (r == REFUSED) {
      if (parallel_error_info.error_type) last = parallel_error_info;
      continue;
    }
    if ((m.token & MOD_CHOOSE) && r == ACCEPTED) {
      m.number = i;
      return;
    }
    bitvec_set(&accepted_set, i);
    if (count++ == 0) {
      one = i;
      if (r == ACCEPTED_WITH_MESSAGE) one_message = parallel_error_info;
    }
  }
  if (count == 1) {
    m.number = one;
    if (one_message.error_type) error_match(m, state, one_message);
  } else if (count == 0) {
    error_match(m, state, last);
  } else {
    error_match(m, state, ambiguous_error(accepted_set));
  }
}

// Two objects, both named: each pair is asked with both objects known.
void resolve_pairs(match_t &d, match_t &in, parse_state_t *state) {
  bool d_plural = plural_match(d), in_plural = plural_match(in);
  if (!d_plural && d.ordinal > 0) {
    int n = d.ordinal, seen = 0, pick = -1;
    for (int i = bitvec_next(&d.obs, -1); i >= 0 && pick < 0; i = bitvec_next(&d.obs, i)) {
      if (++seen == n) pick = i;
    }
    if (pick < 0) {
      error_match(d, state, ordinal_error(seen));
      return;
    }
    bitvec_zero(&d.obs);
    bitvec_set(&d.obs, pick);
  }
  std::vector<std::pair<int, int>> pairs;
  parser_error_t last;
  bitvec_t saved;
  bitvec_zero(&saved);
  for (int dc = bitvec_next(&d.obs, -1); dc >= 0; dc = bitvec_next(&d.obs, dc)) {
    for (int ic = bitvec_next(&in.obs, -1); ic >= 0; ic = bitvec_next(&in.obs, ic)) {
      direct_object = dc;
      indirect_object = ic;
      check_t r = ACCEPTED;
      if (!in_plural) r = parallel_check_functions(dc, state, WHICH_DIRECT_PAIR);
      if (r == ACCEPTED) r = parallel_check_functions(ic, state, WHICH_INDIRECT_PAIR);
      if (r == ACCEPTED) {
        pairs.emplace_back(dc, ic);
        continue;
      }
      if (parallel_error_info.error_type) last = parallel_error_info;
      if (r == ACCEPTED_WITH_MESSAGE && in_plural && !bitvec_test(&saved, ic)) {
        bitvec_set(&saved, ic);
        parallel_errors.push_back({parallel_error_info, ic});
      }
    }
  }
  if (pairs.empty()) {
    error_match(in, state, last);
    return;
  }
  auto keep_only = [&pairs](bool first, int v) {
    std::vector<std::pair<int, int>> out;
    for (auto &p : pairs) {
      if ((first ? p.first : p.second) == v) out.push_back(p);
    }
    pairs.swap(out);
  };
  auto distinct = [&pairs](bool first) {
    bitvec_t set;
    bitvec_zero(&set);
    for (auto &p : pairs) bitvec_set(&set, first ? p.first : p.second);
    return set;
  };
  bitvec_t ins = distinct(false);
  if (!in_plural) {
    int chosen = -1;
    if (in.ordinal > 0) {
      int seen = 0;
      for (int i = bitvec_next(&ins, -1); i >= 0 && chosen < 0; i = bitvec_next(&ins, i)) {
        if (++seen == in.ordinal) chosen = i;
      }
      if (chosen < 0) {
        error_match(in, state, ordinal_error(seen));
        return;
      }
    } else if (bitvec_count(&ins) > 1 && !(in.token & MOD_CHOOSE)) {
      error_match(in, state, ambiguous_error(ins));
      return;
    } else {
      chosen = pairs[0].second;
    }
    in.number = chosen;
    keep_only(false, chosen);
  } else {
    in.obs = ins;
  }
  bitvec_t ds = distinct(true);
  if (!d_plural) {
    if (bitvec_count(&ds) > 1 && !(d.token & MOD_CHOOSE)) {
      error_match(d, state, ambiguous_error(ds));
      return;
    }
    d.number = pairs[0].first;
  } else {
    d.obs = ds;
  }
}

// The can_ checks on the user, then the handler.  False: the attempt cannot
// beat what has been found.
bool can_checks(parse_state_t *state) {
  for (int tr = 0; tr < 8; tr++) {
    object_t *target = tr < 4 ? parse_user : parse_vn->handler;
    if (destructed_ob(target)) return false;
    const char *name;
    svalue_t *r = ask_form(target, WHICH_CAN, tr & 3, -1, &name);
    if (!r || (r->type != T_NUMBER && r->type != T_STRING)) continue;
    // Read *r before tracing: the trace runs an apply of its own.
    if (r->type == T_NUMBER && r->u.number) {
      debug_parse("%s on /%s: accepted", name, target->obname);
      return true;
    }
    parser_error_t err;
    if (r->type == T_STRING) err = message_error(r->u.string);
    debug_parse("%s on /%s: refused", name, target->obname);
    if (state->num_errors >= best_num_errors) return false;
    if (state->num_errors == 0 && !err.error_type) err = pending_cant_message();
    note_error(state, err);
    return true;
  }
  if (state->num_errors >= best_num_errors) return false;
  note_error(state, state->num_errors == 0 ? pending_cant_message() : parser_error_t{});
  return true;
}

// The do_ forms of the accepted match, arguments moved off the stack.
std::unique_ptr<parse_result_t> make_result() {
  auto res = std::make_unique<parse_result_t>();
  add_ref(parse_vn->handler, "parser");
  res->ob = parse_vn->handler;
  for (int tr = 0; tr < 4; tr++) {
    sub_result_t &sub = res->res[tr];
    sub.func = handler_name(WHICH_DO, tr);
    int n = push_handler_args(WHICH_DO, tr, -1);
    n += push_real_names(tr);
    sub.args.assign(sp - n + 1, sp + 1);
    sp -= n;
  }
  return res;
}

// Calls the first do_ form the handler has.  One that raised (reported by
// the apply) ends the call too: the next form would run the same action
// again, or a second error would say that there was none.
void do_the_call(parse_result_t *res) {
  for (sub_result_t &sub : res->res) {
    if (destructed_ob(res->ob)) break;
    for (const svalue_t &v : sub.args) {
      if (v.type == T_OBJECT && destructed_ob(v.u.ob))
        push_number(0);
      else
        push_svalue(&v);
    }
    bool found;
    bool answered =
        safe_apply_found(sub.func.c_str(), res->ob, static_cast<int>(sub.args.size()), ORIGIN_DRIVER, &found);
    debug_parse("%s on /%s: %s", sub.func.c_str(), res->ob->obname,
                answered ? "done" : found ? "failed" : "no answer");
    if (found) return;
  }
  error("Parse accepted, but no do_* function found in object /%s!\n", res->ob->obname);
}

// Pushes the answer for err (the master's, a number without an error).
void push_the_error(parser_error_t *err, int obj) {
  int kind = err->error_type;
  err->error_type = 0;
  if (!kind) {
    push_number(-found_level);
    return;
  }
  push_number(kind);
  if (obj < 0 || destructed_ob(loaded_objects[obj]))
    push_undefined();
  else
    push_object(loaded_objects[obj]);
  int n = 3;
  switch (kind) {
    case PARSE_ERR_NO_SUCH:
    case PARSE_ERR_NOT_LIVING:
    case PARSE_ERR_NOT_ACCESSIBLE:
      if (err->noun) {
        push_shared_string(err->noun->name);
        push_number(bitvec_count(&err->noun->noun) == 1 ? 0 : 1);
      } else {
        push_number(0);
        push_number(1);
      }
      n = 4;
      break;
    case PARSE_ERR_AMBIGUOUS:
      push_bitvec_as_array(err->obs, false);
      break;
    case PARSE_ERR_ORDINAL:
      push_number(err->ord_error);
      break;
    case PARSE_ERR_MESSAGE:
      push_text(err->str);
      break;
    case PARSE_ERR_UNKNOWN_WORDS:
      push_text(typed_text(err->first, err->last));
      break;
    default:
      n = 2;
      break;
  }
  svalue_t *r = apply_master_ob(APPLY_PARSER_ERROR_MESSAGE, n);
  if (!r || r == MASTER_NOT_LOADED)
    push_number(0);
  else
    push_svalue(r);
}

[[noreturn]] void not_known(object_t *ob) {
  error("/%s is not known by the parser.  Call parse_init() first.\n", ob->obname);
}

// A running parse: released when the efun ends or unwinds.
struct parse_run_t {
  bool running = true;
  parse_run_t(object_t *user, object_t *restricted) {
    parse_active_depth++;
    parse_restricted = restricted;
    found_level = 0;
    parse_user = user;
    parse_pi = user->pinfo;
  }
  parse_run_t(const parse_run_t &) = delete;
  parse_run_t &operator=(const parse_run_t &) = delete;
  void end() {
    if (!running) return;
    running = false;
    best_result.reset();
    handler_names.clear();
    clear_span_text(&verb_text);
    free_parse_globals();
  }
  ~parse_run_t() { end(); }
};

// Replaces the efun's num_arg arguments by the value on top of the stack.
void return_top(int num_arg) {
  svalue_t result = *sp--;
  pop_n_elems(num_arg);
  *++sp = result;
}

}  // namespace

void we_are_finished(parse_state_t *state) {
  if (found_level < 2) found_level = 2;
  object_t *handler = parse_vn->handler;
  if (destructed_ob(handler)) return;
  int weight = parse_vn->weight;
  if (weight <= best_match) return;  // have a better match
  if (state->num_errors) {
    if (state->num_errors > best_num_errors) return;
    if (state->num_errors == best_num_errors && weight < best_error_match) return;
  }
  if (parse_trace) debug_parse("Complete match: %s", rule_string(parse_vn));
  if (!can_checks(state)) return;
  parallel_errors.clear();
  int num_objs = 0;
  for (const int32_t *t = parse_vn->token; *t; t++) {
    if (is_object_token(*t)) num_objs++;
  }
  match_t *objs[2] = {nullptr, nullptr};
  int mi = 0, objpos = 0;
  for (const int32_t *t = parse_vn->token; *t; t++) {
    if (*t < 0) continue;
    match_t &m = matches[mi++];
    if (!is_object_token(*t)) continue;
    objs[objpos++] = &m;
    if (m.token == TOKEN_ERROR) continue;
    if (plural_match(m))
      resolve_plural(m, state, objpos);
    else if (num_objs == 2)
      resolve_one_of_two(m, state, objpos);
    else
      resolve_single(m, state, objpos);
    if (destructed_ob(parse_vn->handler)) return;
  }
  if (num_objs == 2 && state->num_errors == 0) resolve_pairs(*objs[0], *objs[1], state);
  if (state->num_errors) {
    int error_weight = current_error_info.error_type == PARSE_ERR_UNKNOWN_WORDS ? 1 : weight;
    if (state->num_errors < best_num_errors ||
        (state->num_errors == best_num_errors && error_weight > best_error_match)) {
      best_error_info = current_error_info;
      if (best_error_info.cant_pending) best_error_info = make_error_message(0);
      best_num_errors = state->num_errors;
      best_error_match = error_weight;
    }
    return;
  }
  if (destructed_ob(parse_vn->handler)) return;
  best_result.reset();
  best_result = make_result();
  best_match = weight;
  if (destructed_ob(best_result->ob)) {
    best_result.reset();
    best_match = 0;
  }
}

void f_parse_sentence() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  // The sentence is read as a C string: its verb would be the text before a
  // NUL, which a command hook that refused the whole line never saw.
  const char *text = c_string_arg(&arg[0], 1, "parse_sentence");
  object_t *ob = current_object;
  if (!ob->pinfo) not_known(ob);
  if (parse_pi) error("Illegal to call parse_sentence() recursively.\n");
  best_result.reset();
  parse_trace = num_arg >= 2 && arg[1].type == T_NUMBER && arg[1].u.number != 0;
  parse_trace_verbose = parse_trace && arg[1].u.number > 1;
  parse_run_t run(ob, nullptr);
  if (num_arg >= 3 && arg[2].type == T_ARRAY) {
    add_counted_ref(arg[2].u.arr);
    parse_env = arg[2].u.arr;
  }
  if (num_arg >= 4 && arg[3].type == T_MAPPING) {
    add_counted_ref(arg[3].u.map);
    parse_nicks = arg[3].u.map;
  }
  parse_sentence(text);
  if (best_match > 0) {
    std::unique_ptr<parse_result_t> res = std::move(best_result);
    run.end();
    pop_n_elems(num_arg);
    do_the_call(res.get());
    push_number(1);
    return;
  }
  push_the_error(&best_error_info, -1);
  run.end();
  return_top(num_arg);
}

void f_parse_my_rules() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  object_t *user = arg[0].u.ob;
  const char *text = c_string_arg(&arg[1], 2, "parse_my_rules");
  bool call = num_arg >= 3 && !(arg[2].type == T_NUMBER && arg[2].u.number == 0);
  if (!user->pinfo) not_known(user);
  if (!current_object->pinfo) not_known(current_object);
  if (parse_pi) error("Illegal to call parse_sentence() recursively.\n");
  best_result.reset();
  parse_run_t run(user, current_object);
  parse_sentence(text);
  if (best_match > 0) {
    std::unique_ptr<parse_result_t> res = std::move(best_result);
    if (call) {
      do_the_call(res.get());
      push_number(1);
    } else {
      std::vector<svalue_t> &args = res->res[0].args;
      array_t *arr = allocate_empty_array(static_cast<int>(args.size()));
      for (size_t k = 0; k < args.size(); k++) {
        svalue_t &v = args[k];
        if (v.type == T_OBJECT && destructed_ob(v.u.ob)) {
          free_svalue(&v, "parser");
          v = const0u;
        }
        arr->item[k] = v;
      }
      args.clear();
      push_refed_array(arr);
    }
  } else {
    push_the_error(&best_error_info, -1);
  }
  run.end();
  return_top(num_arg);
}
