// Matching one sentence against the verb table: the words, the candidate
// objects with the words that name them, and the matches of the rule being
// tried.  The state lives for one parse (parse_sentence / parse_my_rules)
// and is released by free_parse_globals.  Main thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "packages/parser/parser_vocabulary.h"

struct array_t;
struct mapping_t;
struct object_t;

constexpr int MAX_CANDIDATES = 4096;
constexpr int MAX_SENTENCE_WORDS = 256;  // a sentence whose 256th word ends is not parsed
constexpr int MAX_MATCHES = 10;
constexpr int MAX_PARSE_STEPS = 2000000;

// A set of candidates; words at or beyond `last` are unused (and not read).
struct bitvec_t {
  uint32_t b[MAX_CANDIDATES / 32];
  uint16_t last;
};

void bitvec_zero(bitvec_t *bv);
void bitvec_set(bitvec_t *bv, int i);
// *bv = {0, ..., n-1}.
void bitvec_fill(bitvec_t *bv, int n);
bool bitvec_test(const bitvec_t *bv, int i);
bool bitvec_empty(const bitvec_t *bv);
int bitvec_count(const bitvec_t *bv);
// *bv &= *other.
void bitvec_and(bitvec_t *bv, const bitvec_t *other);
// The set bit after i (-1 starts the walk), or -1.
int bitvec_next(const bitvec_t *bv, int i);

// One word of the sentence as interpreted.
struct word_t {
  int type;            // 0: `string` is shared (one reference held); 1: it points into the word buffer
  const char *string;  // lower-cased
  const char *start, *end;  // first and last character of the span as typed
};

// The typed text of a word span as an LPC string, kept for as long as the
// span stays the same: a match keeps its span while the search explores
// everything after it, and each complete match found there passes that
// text to the handlers again.
struct span_text_t {
  const char *start, *end;  // the span the text was made for
  char *text;               // malloc'd string, one reference; null: none yet
};

// The match of one non-literal token.
struct match_t {
  int16_t token;  // the rule token, or TOKEN_ERROR for words that matched nothing
  int16_t first, last;  // word indices
  int16_t ordinal;      // 0: none
  bitvec_t obs;         // the candidates the words name
  int32_t number;       // the chosen candidate, -1 none
  span_text_t text;     // the typed text of first..last, once asked for
};

// Where an attempt stands; copied whenever an alternative is explored.
struct parse_state_t {
  int tok_index, word_index, num_matches, num_errors, num_objs;
};

enum : uint32_t {
  WORD_PERMANENT = 1,
  WORD_NOUN = 2,
  WORD_PLURAL = 4,
  WORD_ADJECTIVE = 8,
  WORD_NICKNAME = 0x10,  // a key of the nickname mapping, not yet resolved
};

// A word that names candidates.
struct hash_entry_s {
  const char *name;  // shared, one reference
  uint32_t flags;
  bitvec_t noun, plural, adj;
};

enum {
  PARSE_ERR_NO_SUCH = 1,
  PARSE_ERR_NOT_LIVING,
  PARSE_ERR_NOT_ACCESSIBLE,
  PARSE_ERR_AMBIGUOUS,
  PARSE_ERR_ORDINAL,
  PARSE_ERR_MESSAGE,
  PARSE_ERR_UNKNOWN_WORDS,
  PARSE_ERR_MULTIPLE,
};

struct parser_error_t {
  int error_type = 0;
  hash_entry_s *noun = nullptr;  // kinds 1-3
  int first = 0, last = 0;       // kind 7: word span
  bitvec_t obs;                  // kind 4; only its words in use are set and copied
  int ord_error = 0;             // kind 5: candidates accepted
  std::string str;               // kind 6
  bool cant_pending = false;     // kind 6 whose text is the attempt's "You can't ...", not made yet

  // Errors are made and copied for every refused attempt: the 512 bytes
  // of an empty set are neither cleared nor copied.
  parser_error_t() { obs.last = 0; }
  parser_error_t(const parser_error_t &other) { *this = other; }
  parser_error_t &operator=(const parser_error_t &other) {
    error_type = other.error_type;
    noun = other.noun;
    first = other.first;
    last = other.last;
    obs.last = other.obs.last;
    std::copy(other.obs.b, other.obs.b + other.obs.last, obs.b);
    ord_error = other.ord_error;
    str = other.str;
    cant_pending = other.cant_pending;
    return *this;
  }
};

// ---- per-parse state ---------------------------------------------------------------
extern word_t words[MAX_SENTENCE_WORDS];
extern int num_words;
extern match_t matches[MAX_MATCHES];
extern object_t *loaded_objects[MAX_CANDIDATES];  // one reference each while loaded
extern int num_objects;
extern verb_node_s *parse_vn;       // the rule being tried
extern verb_s *parse_verb_entry;    // the sentence's verb, synonym resolved
extern object_t *parse_user;
extern parse_info_s *parse_pi;      // the user's record; set while a parse runs
extern array_t *parse_env;          // one reference, or null
extern mapping_t *parse_nicks;      // one reference, or null
extern object_t *parse_restricted;  // only rules of this handler, or null
extern int found_level;  // 0 no verb, 1 a verb, 2 a rule matched completely
extern int best_match;   // weight of the best accepted rule, 0 none
extern int best_num_errors, best_error_match;
extern parser_error_t current_error_info, best_error_info;
extern bool parse_trace, parse_trace_verbose;

// Matches text for parse_user; results in best_match / best_result,
// best_error_info and found_level.
void parse_sentence(const char *text);
// Releases the per-parse state and ends the parse (parse_active_depth).
void free_parse_globals();
// The typed text of words first..last, outer white space removed.
std::string typed_text(int first, int last);
// The same as a string cut to "maximum string length", made anew in cache
// (see typed_string).
const char *make_typed_string(span_text_t *cache, int first, int last);
// The typed text of words first..last as a string cut to "maximum string
// length", from cache when it holds that span, else made anew there.  The
// reference is the cache's: a holder takes one of its own.  Valid until the
// parse ends.  Inline: each complete match passes every match's text to up
// to eight handler functions.
inline const char *typed_string(span_text_t *cache, int first, int last) {
  // The spans point into the sentence, which stays put for the whole parse:
  // the same two ends are the same text.
  if (cache->text && cache->start == words[first].start && cache->end == words[last].end)
    return cache->text;
  return make_typed_string(cache, first, last);
}
// Releases the cache's text.
void clear_span_text(span_text_t *cache);
// Counts an error of the attempt; the first one becomes current_error_info.
void note_error(parse_state_t *state, const parser_error_t &err);
// A trace line to the command giver when tracing is on.
void debug_parse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Called for every complete match of a rule (parser_handlers.cc).
void we_are_finished(parse_state_t *state);
