// The SQLite 3 back end, and the placeholder back end that has no operation.
//
// An execute runs every statement of the text once, in order, and keeps the
// rows they return; fetch then reads the kept rows.  Running a statement a
// second time to step through its rows would repeat its side effects.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "base/internal/rc.h"
#include "base/internal/regular_file.h"
#include "base/internal/strutils.h"
#include "net/fd_reserve.h"
#include "packages/core/string_value.h"
#include "packages/db/db_backend.h"
#include "packages/db/sqlite_functions.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/valid_path.h"
#include "vm/internal/master.h"

namespace {

void drop_result(sqlite_conn_t *c) {
  c->columns.clear();
  c->rows.clear();
  c->has_result = false;
}

void sqlite_cleanup(dbconn_t *c) { drop_result(&c->SQLite3); }

// A stored error text keeps at most 255 bytes, cut on whole characters.
void keep_error_text(std::string *text) {
  if (text->size() > 255)
    text->resize(static_cast<size_t>(u8_truncate(reinterpret_cast<const unsigned char *>(text->data()), 255)));
}

// The path check of db_connect approves one file.  A statement that would
// open another (ATTACH, VACUUM INTO, which attaches its target) or move the
// engine's temporary files elsewhere is refused when it is prepared.  The
// empty name stays allowed: it is a temporary database without a file, and
// a plain VACUUM attaches one.
int authorize(void *arg, int action, const char *arg1, const char *arg2, const char *,
              const char *) {
  auto *c = static_cast<sqlite_conn_t *>(arg);
  if (action == SQLITE_ATTACH && !(arg1 && *arg1 == '\0')) {
    c->refusal = "not authorized: SQL may not open another database file (ATTACH, VACUUM INTO)";
    return SQLITE_DENY;
  }
  if (action == SQLITE_PRAGMA && arg1 && arg2 &&
      (sqlite3_stricmp(arg1, "temp_store_directory") == 0 ||
       sqlite3_stricmp(arg1, "data_store_directory") == 0)) {
    c->refusal = "not authorized: SQL may not move the database's files";
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

// Polled by SQLite while a statement runs: nonzero interrupts it.
int progress(void *arg) {
  const db_stop_t &stop = static_cast<sqlite_conn_t *>(arg)->stop;
  if (db_statements_stopped.load(std::memory_order_relaxed)) return 1;
  if (stop.flag && *stop.flag) return 1;
  return stop.deadline_ns && db_clock_ns() >= stop.deadline_ns;
}

// How late a running statement stops.  The engine looks at the stop
// condition at the end of a loop's pass once this many steps have run since
// the last look, so a statement stops at most that many steps late, and a
// step is bounded by what it may work on: the longest value it may build
// and the longest LIKE or GLOB pattern.  A step over a value of a mebibyte
// takes milliseconds, so a few dozen of them stay within a second; the looks
// (a clock read at most) add under 1% to a loop of the cheapest steps.  A
// pattern match takes time proportional to the pattern's length times the
// text's, so patterns are kept short enough that one match over such a value
// ends within a fraction of a second.  (Steps in a row with no loop between
// them, as in one long expression, are not looked between at all.)
constexpr int kStepsPerProgressCheck = 32;
constexpr int kMinValueBytes = 1 << 20;
constexpr int kMaxLikePatternBytes = 128;

// The longest value a statement may build: the largest an LPC string or
// buffer may hold, so that every value that fits one comes back as before.
// The engine also refuses to write or sort a row longer than the bound, so
// it is never below a mebibyte (the default of both): a small configuration
// must not stop a mudlib from updating the rows it wrote under a larger one.
int value_bytes_bound() {
  return std::max({CONFIG_INT(CFG_MAX_STRING_LENGTH), CONFIG_INT(CFG_MAX_BUFFER_SIZE),
                   kMinValueBytes});
}

// Whether the database or a journal SQLite keeps beside it would have the
// name of a replacement's temporary, which is not LPC code's to open or
// make (regular_file.h): it may hold a text that the file's own name does
// not let the caller read, and one left over is removed.
bool names_a_replacements_file(const char *path) {
  if (names_a_temporary(path)) return true;
  for (const char *journal : {"-journal", "-wal", "-shm"})
    if (names_a_temporary((std::string(path) + journal).c_str())) return true;
  return false;
}

int sqlite_connect(dbconn_t *conn, const char *, const char *database, const char *,
                   const char *) {
  sqlite_conn_t *c = &conn->SQLite3;
  drop_result(c);
  c->errormsg.clear();
  c->handle = nullptr;
  const char *path = check_valid_path(database, master_ob, "sqlite3_connect", 1);
  if (!path || names_a_replacements_file(path)) {
    // Never opened without a path: SQLite would make a temporary database.
    c->errormsg = "database path refused";
    return 0;
  }
  if (!builder_fd_available()) {
    c->errormsg = "too few file descriptors left";
    return 0;
  }
  std::string file = path;
  // The name is a file of the mudlib: a "file:" prefix must not be read as a
  // URI naming another file or options.
  if (file.compare(0, 5, "file:") == 0) file = "./" + file;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    c->errormsg = db ? sqlite3_errmsg(db) : "out of memory";
    keep_error_text(&c->errormsg);
    sqlite3_close(db);
    return 0;
  }
  sqlite3_set_authorizer(db, authorize, c);
  sqlite3_progress_handler(db, kStepsPerProgressCheck, progress, c);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kMaxLikePatternBytes);
  if (register_linear_sql_functions(db) != SQLITE_OK) {
    c->errormsg = "out of memory";
    sqlite3_close(db);
    return 0;
  }
  c->handle = db;
  return 1;
}

int sqlite_close(dbconn_t *conn) {
  sqlite_conn_t *c = &conn->SQLite3;
  drop_result(c);
  sqlite3_close(c->handle);
  c->handle = nullptr;
  return 1;
}

void store_error(sqlite_conn_t *c) {
  int code = sqlite3_errcode(c->handle);
  bool refused = c->refusal && code == SQLITE_AUTH;
  // Apart from the end of the process, only a deadline interrupts a
  // statement that has no stop flag: it ran into the evaluation limit its
  // caller had.
  bool timed_out = code == SQLITE_INTERRUPT && c->stop.deadline_ns && !c->stop.flag &&
                   !db_statements_stopped.load(std::memory_order_relaxed);
  if (code == SQLITE_TOOBIG) {
    // Say what the bound is: it follows the configuration.
    c->errormsg = std::string(sqlite3_errmsg(c->handle)) + " (a value may hold at most " +
                  std::to_string(sqlite3_limit(c->handle, SQLITE_LIMIT_LENGTH, -1)) + " bytes)";
  } else {
    c->errormsg = refused     ? c->refusal
                  : timed_out ? "Too long evaluation. Execution aborted."
                              : sqlite3_errmsg(c->handle);
  }
  keep_error_text(&c->errormsg);
}

// Finalizes its statement on every path out of a step loop.
struct statement_guard_t {
  sqlite3_stmt *stmt;
  ~statement_guard_t() { sqlite3_finalize(stmt); }
};

int sqlite_execute(dbconn_t *conn, const char *sql, size_t len, const db_stop_t &stop) {
  sqlite_conn_t *c = &conn->SQLite3;
  drop_result(c);
  c->errormsg.clear();
  c->refusal = nullptr;
  c->stop = stop;
  // Set before every statement, not once at the connect: the configuration
  // may have changed since the last one.
  sqlite3_limit(c->handle, SQLITE_LIMIT_LENGTH, value_bytes_bound());
  // A statement outside a transaction may open the journal (and a WAL's
  // files) and keep them: it is refused when descriptors are short.  One
  // inside a transaction runs, so that the transaction can end and close
  // what it holds.
  if (sqlite3_get_autocommit(c->handle) && !builder_fd_available()) {
    c->errormsg = "too few file descriptors left";
    return -1;
  }
  // SQLite reads a statement text up to its first NUL.
  const char *at = sql, *end = sql + strnlen(sql, len);
  bool any = false;
  while (at < end) {
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(c->handle, at, static_cast<int>(end - at), &stmt, &tail) != SQLITE_OK) {
      store_error(c);
      drop_result(c);
      return -1;
    }
    if (!stmt) {  // white space or a comment
      if (!tail || tail <= at) break;
      at = tail;
      continue;
    }
    at = tail ? tail : end;
    statement_guard_t guard{stmt};
    any = true;
    int ncols = sqlite3_column_count(stmt);
    if (ncols > 0 && c->columns.empty()) {
      for (int i = 0; i < ncols; i++) {
        const char *name = sqlite3_column_name(stmt, i);
        c->columns.emplace_back(name ? name : "");
      }
    }
    const sqlite3_int64 changes_before = sqlite3_total_changes64(c->handle);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<db_cell_t> row(ncols);
      for (int i = 0; i < ncols; i++) {
        db_cell_t &cell = row[i];
        cell.type = sqlite3_column_type(stmt, i);
        switch (cell.type) {
          case SQLITE_INTEGER:
            cell.number = sqlite3_column_int64(stmt, i);
            break;
          case SQLITE_FLOAT:
            cell.real = sqlite3_column_double(stmt, i);
            break;
          case SQLITE_TEXT:
          case SQLITE_BLOB: {
            const void *p = cell.type == SQLITE_TEXT
                                ? static_cast<const void *>(sqlite3_column_text(stmt, i))
                                : sqlite3_column_blob(stmt, i);
            int n = sqlite3_column_bytes(stmt, i);
            if (p && n > 0) cell.bytes.assign(static_cast<const char *>(p), n);
            break;
          }
          default:
            break;
        }
      }
      c->rows.push_back(std::move(row));
    }
    rc = sqlite_step_outcome(c->handle, rc, changes_before);
    if (rc != SQLITE_DONE) {
      store_error(c);
      drop_result(c);
      return -1;
    }
  }
  if (!any) {
    c->errormsg = "no SQL statement to execute";
    return -1;
  }
  c->has_result = true;
  return static_cast<int>(c->rows.size());
}

array_t *sqlite_fetch(dbconn_t *conn, int row) {
  sqlite_conn_t *c = &conn->SQLite3;
  if (!c->has_result || row < 0 || static_cast<size_t>(row) > c->rows.size() ||
      c->columns.empty())
    return &the_null_array;
  if (row == 0) {
    array_t *names = allocate_empty_array(static_cast<int>(c->columns.size()));
    for (size_t i = 0; i < c->columns.size(); i++)
      put_malloced_string(&names->item[i], outside_string(c->columns[i].data(), c->columns[i].size()));
    return names;
  }
  const std::vector<db_cell_t> &cells = c->rows[row - 1];
  array_t *v = allocate_empty_array(static_cast<int>(cells.size()));
  for (size_t i = 0; i < cells.size(); i++) v->item[i] = const0u;
  // Filled in place: a buffer that is too big raises with the array whole.
  array_hold_t held(v);
  for (size_t i = 0; i < cells.size(); i++) {
    const db_cell_t &cell = cells[i];
    svalue_t *slot = &v->item[i];
    switch (cell.type) {
      case SQLITE_INTEGER:
        slot->type = T_NUMBER;
        slot->subtype = 0;
        slot->u.number = cell.number;
        break;
      case SQLITE_FLOAT:
        slot->type = T_REAL;
        slot->subtype = 0;
        slot->u.real = cell.real;
        break;
      case SQLITE_TEXT:
        // Another program may have written the row (latin-1 text, a blob
        // cast to text): made valid and cut as any text from outside.
        put_malloced_string(slot, outside_string(cell.bytes.data(), cell.bytes.size()));
        break;
      case SQLITE_BLOB: {
        buffer_t *b = allocate_buffer(static_cast<int32_t>(
            std::min<size_t>(cell.bytes.size(), static_cast<size_t>(INT32_MAX))));
        if (!cell.bytes.empty()) memcpy(b->item, cell.bytes.data(), b->size);
        slot->type = T_BUFFER;
        slot->subtype = 0;
        slot->u.buf = b;
        break;
      }
      default:
        break;
    }
  }
  return held.hand_over();
}

std::string sqlite_error(dbconn_t *conn) {
  sqlite_conn_t *c = &conn->SQLite3;
  if (!c->errormsg.empty()) return c->errormsg;
  return c->handle ? sqlite3_errmsg(c->handle) : "database not open";
}

}  // namespace

int64_t db_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const db_defn_t sqlite3_db_defn = {
    "SQLite3",      sqlite_connect, sqlite_close, sqlite_execute, sqlite_fetch, nullptr,
    nullptr,        sqlite_cleanup, nullptr,      sqlite_error,
};

const db_defn_t no_db_defn = {"None",  nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr};

int sqlite_step_outcome(sqlite3 *db, int rc, int64_t changes_before) {
  // The engine looks at the stop once more after a statement has ended and
  // answers SQLITE_INTERRUPT then too, also after it committed: a change
  // that stands with no transaction open is a statement that ran.
  if (rc == SQLITE_INTERRUPT && sqlite3_get_autocommit(db) && sqlite3_total_changes64(db) != changes_before)
    return SQLITE_DONE;
  return rc;
}
