// Database handles as the rest of the driver sees them: the asynchronous
// worker runs statements on them, the shutdown closes them.  The efuns and
// the back ends are db.cc and sqlite_backend.cc.
#pragma once

#include <string>

struct db_stop_t;
struct svalue_t;

// Runs sql on handle under the table's lock, dropping the handle's pending
// result first; a statement still running when `stop` says so is
// interrupted.  The row count, or -1 with the error text (cut to "maximum
// string length") in *error.  Any thread; touches no LPC value.
int db_run_exec(int handle, const char *sql, size_t len, const db_stop_t &stop,
                std::string *error);

// Main thread: asks the master's "valid_database" for an "exec" of the
// string value sql; a refusal raises "Database security violation
// attempted\n".
void db_check_valid_exec(const svalue_t *sql);

// True when handle names an open connection.
bool db_handle_in_use(int handle);

// Shutdown: drops every pending result and closes every open handle, under
// the table's lock so that no asynchronous statement runs meanwhile.
void db_close_all();
