// Usage statistics: per-domain and per-author counters charged by the work
// objects cause, decayed hourly, saved to "domain_stats" and "author_stats"
// at shutdown and read back at start-up.  The efuns domain_stats,
// author_stats and set_author live in mudlib_stats.cc.
#pragma once

#include "vm/internal/base/svalue.h"  // statgroup_t

// One statistics entry of a domain or an author.
struct _mstats {
  char *name;         // shared string, holds one reference
  int length;         // length of name, compared before the text
  _mstats *next;      // next entry of its list
  int moves;          // commands handled by objects of this entry
  int heart_beats;    // heart beats run
  int size_array;     // array elements (2 per mapping entry, 16 per bucket)
  int errors;         // uncaught runtime errors
  int objects;        // live objects pointing here
};

// The two lists, newest entry first; entries are never removed.
extern _mstats *domains;
extern _mstats *authors;
// The domain of the backbone uid and the author of the master object, set
// when the master is installed; master_author also serves objects loaded
// while there is no master.
extern _mstats *backbone_domain;
extern _mstats *master_author;

struct object_t;

// The entry of that name in *list, added at its head with zero counts when
// missing.
_mstats *add_stat_entry(const char *name, _mstats **list);
// Frees both lists and forgets the backbone domain and master author.  Only
// for a process that clears its string table and starts again (the unit
// tests); no object may still point at an entry.
void clear_stat_lists();
// Adds n (may be negative) to size_array of the group's entries.
void add_array_size(statgroup_t *st, int n);
// Sets ob's domain entry from the master's "domain_file" (see the .cc),
// asked with path, ob's name with a leading "/" as a counted string (the
// apply gets a reference of its own).  Destructs ob and raises an LPC
// error when the answer is neither a string nor 0, or holds a NUL byte.
void init_domain_for_ob(object_t *ob, const char *path);
// The master's "domain_file" / "author_file" answer for file (passed as it
// is), cut to 511 / 49 bytes in a static buffer reused by the next call;
// null without a master, when the apply fails or when it answers no string
// or one holding a NUL byte.
const char *domain_for_file(const char *file);
const char *author_for_file(const char *file);
// Charges one compile error of file to the entries of its domain and
// author; a name without an entry charges nothing.
void charge_compile_error(const char *file);
// Writes both statistics files; failures are only logged.
void save_stat_files();
// Reads one statistics file into *list; a missing file is only logged.
void restore_stat_list(const char *file, _mstats **list);
// The hourly decay of moves and heart beats; queues its next run first.
void mudlib_stats_decay();
