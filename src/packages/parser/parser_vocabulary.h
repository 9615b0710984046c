// The natural-language parser's standing vocabulary: the record each object
// known to the parser carries, the verb table with its rules and synonyms,
// and the words read from the master.
#pragma once

#include <cstdint>

struct array_t;
struct object_t;

enum : uint32_t {
  PINFO_IDS_READ = 1,  // ids, plurals and adjectives have been read
  PINFO_LIVING = 2,
  PINFO_VERB_HANDLER = 4,  // handles at least one rule
  PINFO_REMOTE_LIVINGS = 8,
  PINFO_INV_ACCESSIBLE = 0x10,
  PINFO_INV_VISIBLE = 0x20,
  PINFO_REFRESH = 0x40,  // ids must be read again
};

// Hung on object_t::pinfo; the lists are meaningful while PINFO_IDS_READ.
struct parse_info_s {
  uint32_t flags;
  object_t *ob;  // the owner (not counted)
  int num_ids, num_adjs, num_plurals;
  char **ids, **adjs, **plurals;  // shared strings, one reference each; null when empty
};

// Rule tokens: a literal is -(index in literals + 1); 0 ends a rule.
enum : int32_t {
  TOKEN_ERROR = 1,  // a word span that matched nothing (never in a rule)
  TOKEN_STR = 2,
  TOKEN_WRD = 3,
  TOKEN_OBJ = 4,
  MOD_LIVING = 8,
  MOD_VISIBLE_ONLY = 0x10,
  MOD_PLURAL = 0x20,
  MOD_CHOOSE = 0x40,
};

constexpr int MAX_RULE_TOKENS = 10;  // including the terminating 0

// One rule of a verb.
struct verb_node_s {
  verb_node_s *next;  // kept when the rule is removed, so a parse walking the rules goes on
  verb_node_s *deferred_next;  // chain of removed rules awaiting release
  object_t *handler;  // decides the rule (not counted); null once its handler is destructed
  bool removed;       // taken out of its verb while a parse runs
  int32_t weight;
  int16_t lit[2];  // the first two literal indices, -1 when absent
  int32_t token[MAX_RULE_TOKENS];
};

enum : uint32_t {
  VERB_HAS_OBJECTS = 1,
  VERB_SYNONYM = 2,  // `real` names the entry this one stands for
};

// One entry of the verb table.
struct verb_s {
  verb_s *next;  // bucket chain
  uint32_t flags;
  char *match_name;  // names the handler functions (shared)
  char *real_name;   // compared with the sentence's verb (shared)
  verb_node_s *node; // rules, newest first (not for a synonym)
  verb_s *real;      // a synonym's target
};

constexpr int VERB_BUCKETS = 128;
extern verb_s *verbs[VERB_BUCKETS];

// The words that may stand literally in rules (shared strings).
extern char **literals;
extern int num_literals;
// The master's "parse_command_users" answer (one reference held).
extern array_t *master_user_list;

// Special words of sentences.
enum {
  SPECIAL_ARTICLE = 1,
  SPECIAL_SELF,
  SPECIAL_ORDINAL,  // arg: the ordinal
  SPECIAL_ALL,
  SPECIAL_OF,
  SPECIAL_AND,
};

// Bucket of a shared string in a table of n buckets (by its address).
int pointer_bucket(const char *shared, int n);
// Reads from the master what has not been read yet.
void interrogate_master();
// The kind of a shared word (0: none) and its argument.
int check_special_word(const char *shared_word, int *arg);
// The text of a rule, in a static buffer.
const char *rule_string(const verb_node_s *rule);
// Releases the three id lists of pi.
void remove_ids(parse_info_s *pi);
// Reads ob's ids, plurals, adjectives and flags through its applies when
// they are unread or stale; stops early if an apply destructs ob.
void interrogate_object(object_t *ob);
// Count of parses running; rules removed meanwhile are released when it
// falls back to 0 (release_deferred_rules).
extern int parse_active_depth;
void release_deferred_rules();
