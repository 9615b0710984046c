// Database handles: the connection table shared with the asynchronous worker,
// the master's consent, and the db_* efuns.
//
// Handle n names slot n - 1.  db_mut guards the table (its slots, their
// free flags, back ends and reservations) and is held only to look a handle
// up or to change a slot, never for a statement: the main thread must not
// wait for a worker.  A connection reserved for asynchronous statements
// belongs to the workers, which take turns on it through the slot's own
// exec_mut; the efuns refuse it as busy until the reservations end.  A
// connection with no reservation belongs to the main thread, which alone
// makes reservations.  Locks are held through lock objects, so an LPC error
// raised under one releases it.
#include "packages/db/db.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "base/internal/outbuf.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/string_value.h"
#include "packages/db/db_backend.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/master.h"
#include "vm/internal/simulate.h"

namespace {

// One slot of the connection table.
struct db_t {
  bool free = true;
  const db_defn_t *type = &no_db_defn;
  dbconn_t c;
  int async_reserved = 0;  // asynchronous statements queued or running on c
  std::mutex exec_mut;     // held by the worker running a statement on c
};

std::mutex db_mut;
// Slots never move: a worker may hold a pointer to one while the table grows.
// Never destroyed: a worker given up on at the end may still be using a slot.
std::vector<std::unique_ptr<db_t>> &db_conn_list = *new std::vector<std::unique_ptr<db_t>>;
int db_conn_used = 0;

// Under db_mut: the open slot of handle, or null.
db_t *find_db_conn(int64_t handle) {
  if (handle < 1 || handle > static_cast<int64_t>(db_conn_list.size())) return nullptr;
  db_t *db = db_conn_list[handle - 1].get();
  return db->free ? nullptr : db;
}

// Main thread: the open slot of handle for an efun, which then uses it
// without the table's lock.  An invalid handle raises `invalid`; a handle
// reserved for asynchronous statements raises at once that it is busy.
db_t *efun_db_conn(int64_t handle, const char *efun, const char *invalid) {
  std::lock_guard<std::mutex> lock(db_mut);
  db_t *db = find_db_conn(handle);
  if (!db) error("%s", invalid);
  if (db->async_reserved)
    error("%s: database handle %d is busy with an asynchronous statement.\n", efun,
          static_cast<int>(handle));
  return db;
}

// Takes the lowest free slot, growing the table by 10 when all are in use;
// the 1-based handle.
int create_db_conn() {
  std::lock_guard<std::mutex> lock(db_mut);
  if (db_conn_used == static_cast<int>(db_conn_list.size()))
    for (int i = 0; i < 10; i++) db_conn_list.push_back(std::make_unique<db_t>());
  for (size_t i = 0; i < db_conn_list.size(); i++) {
    db_t *db = db_conn_list[i].get();
    if (db->free) {
      db->free = false;
      db->type = &no_db_defn;
      db_conn_used++;
      return static_cast<int>(i) + 1;
    }
  }
  fatal("dbConnAlloc != dbConnUsed, but no empty slots");
}

void free_db_conn(db_t *db) {
  db->free = true;
  db->type = &no_db_defn;
  db_conn_used--;
}

std::string error_text(db_t *db) {
  // The engine's text may quote names from the database's schema, and its
  // 255-byte cut may fall inside a character.
  std::string text = db->type->error ? db->type->error(&db->c) : "Unknown error";
  return outside_text(text.data(), text.size());
}

// A string value's text cut to "maximum string length", pushed as a new string.
void push_cut_string(const svalue_t *v) {
  push_malloced_string(new_counted_string(v->u.string, string_length_kept(v->u.string, svalue_strlen(v))));
}

// Asks the master's "valid_database"; info (one reference) is consumed.  A
// refusal raises an error; a string answer is the password, returned.
std::string valid_database(const char *action, array_t *info) {
  {
    // Freed here if the current object's count is refused.
    array_hold_t held(info);
    push_object(current_object);
    push_constant_string(action);
    push_refed_array(info);
    held.hand_over();
  }
  svalue_t *ret = apply_master_ob(APPLY_VALID_DATABASE, 3);
  if (ret == MASTER_NOT_LOADED) return {};
  if (ret && ret->type == T_STRING) return std::string(ret->u.string, svalue_strlen(ret));
  if (ret && ret->type == T_NUMBER && ret->u.number) return {};
  error("Database security violation attempted\n");
}

void check_array_room(int n) {
  if (CONFIG_INT(CFG_MAX_ARRAY_SIZE) < n) error("Illegal array size.\n");
}

// Pushes the text as the efun's result.
void push_text(const std::string &text) {
  push_malloced_string(new_counted_string(text.data(), text.size()));
}

// Runs sql on db, which the calling thread may use: its pending result is
// dropped first.  The row count, or -1 with the error text in *error.
int run_exec(db_t *db, const char *sql, size_t len, const db_stop_t &stop, std::string *error) {
  if (!db->type->execute) {
    *error = "No database exec function!";
    return -1;
  }
  if (db->type->cleanup) db->type->cleanup(&db->c);
  int ret = db->type->execute(&db->c, sql, len, stop);
  if (ret == -1) *error = error_text(db);
  return ret;
}

}  // namespace

std::atomic<bool> db_statements_stopped{false};

void db_stop_statements() { db_statements_stopped = true; }

void db_reserve_async_exec(int64_t handle) {
  std::lock_guard<std::mutex> lock(db_mut);
  db_t *db = find_db_conn(handle);
  if (!db) error("Attempt to exec on an invalid database handle\n");
  db->async_reserved++;
}

void db_drop_async_exec(int64_t handle) {
  std::lock_guard<std::mutex> lock(db_mut);
  // The reservation kept the slot open since it was made.
  if (db_t *db = find_db_conn(handle)) db->async_reserved--;
}

int db_run_async_exec(int64_t handle, const char *sql, size_t len, const db_stop_t &stop,
                      std::string *error) {
  db_t *db;
  {
    // The reservation keeps the slot open and its back end in place.
    std::lock_guard<std::mutex> lock(db_mut);
    db = find_db_conn(handle);
  }
  if (!db) {
    *error = "No database exec function!";
    return -1;
  }
  int ret;
  {
    std::lock_guard<std::mutex> turn(db->exec_mut);
    ret = run_exec(db, sql, len, stop, error);
  }
  db_drop_async_exec(handle);
  return ret;
}

void db_close_all() {
  std::lock_guard<std::mutex> lock(db_mut);
  for (auto &slot : db_conn_list) {
    db_t *db = slot.get();
    if (db->free || db->async_reserved) continue;
    if (db->type->cleanup) db->type->cleanup(&db->c);
    if (db->type->close) db->type->close(&db->c);
    free_db_conn(db);
  }
}

void f_db_connect() {
  // The master's apply runs other efuns, which change st_num_arg.
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  // The master judges the names as given; the back end reads them as C
  // strings.
  const char *host = c_string_arg(&arg[0], 1, "db_connect");
  const char *database = c_string_arg(&arg[1], 2, "db_connect");
  const char *user = num_arg > 2 ? c_string_arg(&arg[2], 3, "db_connect") : "";
  check_array_room(3);
  array_t *info = allocate_empty_array(3);
  info->item[1] = const0;
  {
    auto kept = [](const char *text, const svalue_t *v) {
      return new_counted_string(text, string_length_kept(text, svalue_strlen(v)));
    };
    put_malloced_string(&info->item[0], kept(database, &arg[1]));
    if (*host) put_malloced_string(&info->item[1], kept(host, &arg[0]));
    if (num_arg > 2)
      put_malloced_string(&info->item[2], kept(user, &arg[2]));
    else
      put_empty_string(&info->item[2]);
  }
  // A string answer is the password (SQLite ignores it).
  std::string password = valid_database("connect", info);

  int handle = create_db_conn();
  db_t *db = db_conn_list[handle - 1].get();
  // The connect runs outside the lock: no request can name the slot yet.
  db->type = &sqlite3_db_defn;
  int ok = db->type->connect(&db->c, host, database, user,
                             password.empty() ? nullptr : password.c_str());
  std::string failure;
  if (!ok) {
    failure = error_text(db);
    std::lock_guard<std::mutex> lock(db_mut);
    free_db_conn(db);
  }
  pop_n_elems(num_arg);
  if (ok)
    push_number(handle);
  else
    push_text(failure);
}

void db_check_valid_exec(const svalue_t *sql, const char *efun) {
  // SQLite reads a statement up to its first NUL: the master must approve
  // the very text that runs.
  c_string_arg(sql, 2, efun);
  check_array_room(1);
  array_t *info = allocate_empty_array(1);
  push_cut_string(sql);
  info->item[0] = *sp--;
  valid_database("exec", info);
}

void f_db_exec() {
  db_check_valid_exec(sp, "db_exec");
  db_t *db = efun_db_conn(sp[-1].u.number, "db_exec",
                          "Attempt to exec on an invalid database handle\n");
  std::string failure;
  db_stop_t stop;
  stop.flag = &outoftime;
  int ret = run_exec(db, sp->u.string, svalue_strlen(sp), stop, &failure);
  // A statement that ran into the evaluation deadline was interrupted; the
  // handle stays open and usable.
  check_eval_limit();
  pop_2_elems();
  if (ret == -1)
    push_text(failure);
  else
    push_number(ret);
}

void f_db_fetch() {
  valid_database("fetch", &the_null_array);
  int row = static_cast<int>(sp->u.number);
  if (sp->u.number != row) row = -1;
  db_t *db = efun_db_conn(sp[-1].u.number, "db_fetch",
                          "Attempt to fetch from an invalid database handle\n");
  array_t *result = db->type->fetch ? db->type->fetch(&db->c, row) : &the_null_array;
  pop_2_elems();
  push_refed_array(result);
}

void f_db_close() {
  valid_database("close", &the_null_array);
  db_t *db = efun_db_conn(sp->u.number, "db_close", "Attempt to close an invalid database handle\n");
  int ret = 0;
  if (db->type->cleanup) db->type->cleanup(&db->c);
  if (db->type->close) ret = db->type->close(&db->c);
  {
    std::lock_guard<std::mutex> lock(db_mut);
    free_db_conn(db);
  }
  pop_stack();
  push_number(ret);
}

// db_commit and db_rollback: the back end's operation.
static void commit_or_rollback(const char *action, const char *invalid, bool rollback) {
  valid_database(action, &the_null_array);
  db_t *db = efun_db_conn(sp->u.number, rollback ? "db_rollback" : "db_commit", invalid);
  int ret = 0;
  int (*op)(dbconn_t *) = rollback ? db->type->rollback : db->type->commit;
  if (op) ret = op(&db->c);
  if (rollback && ret >= 1 && db->type->cleanup) db->type->cleanup(&db->c);
  pop_stack();
  push_number(ret);
}

void f_db_commit() {
  commit_or_rollback("commit", "Attempt to commit an invalid database handle\n", false);
}

void f_db_rollback() {
  commit_or_rollback("rollback", "Attempt to rollback an invalid database handle\n", true);
}

void f_db_status() {
  outbuffer_t out = {};
  {
    std::lock_guard<std::mutex> lock(db_mut);
    for (size_t i = 0; i < db_conn_list.size(); i++) {
      db_t *db = db_conn_list[i].get();
      if (db->free) continue;
      outbuf_addv(&out, "Handle: %d (%s)\n", static_cast<int>(i) + 1, db->type->name);
      // A worker may be using a reserved connection.
      if (db->type->status && !db->async_reserved) db->type->status(&db->c, &out);
    }
  }
  outbuf_push(&out);
}
