// The back ends behind database handles: each handle's slot names a table of
// operations, so the efuns are written once against the operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct array_t;
struct outbuffer_t;

// One result cell, kept as plain data so that a worker thread can fill it.
struct db_cell_t {
  int type = 0;  // SQLite's column type code: 1 integer, 2 float, 3 text, 4 blob, 5 null
  int64_t number = 0;
  double real = 0;
  std::string bytes;  // text or blob
};

// When a running statement gives up: the back end looks every few thousand
// steps of its engine.  On the main thread that is once the evaluation
// deadline has passed (`flag` is outoftime); a worker thread, which the
// deadline's timer never reaches, stops at a time of its own.
struct db_stop_t {
  const volatile int *flag = nullptr;  // stop once it reads nonzero; null: never
  int64_t deadline_ns = 0;             // db_clock_ns() time; 0: none
};

// The monotonic clock of db_stop_t deadlines, in nanoseconds.
int64_t db_clock_ns();

// Set once the driver or the shell ends: every statement, on any thread,
// gives up at its next look, so that no worker holds the end up.
extern std::atomic<bool> db_statements_stopped;

// State of one SQLite connection.
struct sqlite_conn_t {
  struct sqlite3 *handle = nullptr;  // null when closed
  // The last execute's result rows, read by fetch.  Every statement of an
  // execute runs exactly once, when it is executed; fetching only reads.
  std::vector<std::string> columns;            // names; empty when no statement returned rows
  std::vector<std::vector<db_cell_t>> rows;    // rows of every statement that returned any
  bool has_result = false;                     // an execute left a result to fetch
  std::string errormsg;                        // stored error text; empty = ask the engine
  const char *refusal = nullptr;  // why the authorizer refused the last statement, or null
  db_stop_t stop;                 // the running execute's stop condition
};

// The back ends' connection states; a slot uses the one its back end owns.
struct dbconn_t {
  sqlite_conn_t SQLite3;
};

// One back end; an absent operation is null.
struct db_defn_t {
  const char *name;  // shown by db_status
  // Nonzero on success.  password may be null.
  int (*connect)(dbconn_t *c, const char *host, const char *database, const char *user,
                 const char *password);
  int (*close)(dbconn_t *c);
  // Row count, or -1 for an error that `error` describes (also when `stop`
  // ended a statement).
  int (*execute)(dbconn_t *c, const char *sql, size_t len, const db_stop_t &stop);
  // Row `row` of the last result as a new LPC array (main thread only).
  array_t *(*fetch)(dbconn_t *c, int row);
  int (*commit)(dbconn_t *c);
  int (*rollback)(dbconn_t *c);
  void (*cleanup)(dbconn_t *c);  // drops the pending result
  void (*status)(dbconn_t *c, outbuffer_t *out);
  std::string (*error)(dbconn_t *c);
};

// What an SQLite statement's last step (rc) came to: SQLITE_DONE also for
// one the stop "interrupted" after it had committed, which the engine
// answers so when it looks at the stop once more on the way out; its
// changes stand.  changes_before: the connection's total changes before the
// statement's first step.
int sqlite_step_outcome(struct sqlite3 *db, int rc, int64_t changes_before);

extern const db_defn_t sqlite3_db_defn;
extern const db_defn_t no_db_defn;
