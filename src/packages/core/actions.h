// Actions and the command parser.  A living object (O_ENABLE_COMMANDS)
// holds the actions that objects near it registered with add_action, newest
// first; each typed line (safe_parse_command) and each command() efun runs
// the parser, which tries the actions whose verb matches until one accepts
// the line.  Main thread only.
#pragma once

#include <cstdint>

struct funptr_t;
struct object_t;
struct svalue_t;

// A function given by name (a shared string) or as a pointer (one
// reference); the holder tells which.
union string_or_func {
  funptr_t *f;
  const char *s;
};

enum : int {
  ACTION_PREFIX = 1,    // the verb matches any line that begins with it
  ACTION_NO_SPACE = 2,  // the argument may follow the verb without a blank
  ACTION_FUNPTR = 4,    // function holds a pointer, not a name
};

// One action, or (for other modules) one pending input handler.
struct sentence_t {
  const char *verb;         // shared string; null for input handlers and free records
  sentence_t *next;
  object_t *ob;             // the defining object (no reference for actions)
  string_or_func function;  // per ACTION_FUNPTR
  int flags;
};

// What query_verb answers: set only while an action function runs.
extern const char *last_verb;
// Records ever allocated (the free list only grows).
extern uint64_t tot_alloc_sentence;

// A zeroed record from the free list or a new one.
sentence_t *alloc_sentence();
// Releases the record's function and verb and puts it on the free list;
// `ob` is left alone.
void free_sentence(sentence_t *s);

// Registers function (a string or function value) under verb on the command
// giver, for the current object; refusals are silent.  flags: 1 and 2.
void add_action(svalue_t *function, const char *verb, int flags);
// Removes from user's actions (a living) every one that ob defined; returns
// how many went, and marks the parser state for each.
int remove_sent(object_t *ob, object_t *user);
// Releases every action ob holds (its second phase of destruction).
void free_all_sentences(object_t *ob);

// The command parser: tries the command giver's actions on line (trailing
// blanks are cut in place).  1 when an action accepted it.
int user_parser(char *line);
// The entry for one typed line of a connected user: runs the parser with
// user as command giver and swallows every error (reported already).
void safe_parse_command(char *line, object_t *user);
