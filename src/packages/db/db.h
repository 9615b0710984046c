// Database handles as the rest of the driver sees them: the asynchronous
// worker runs statements on them, the shutdown closes them.  The efuns and
// the back ends are db.cc and sqlite_backend.cc.
#pragma once

#include <cstdint>
#include <string>

struct db_stop_t;
struct svalue_t;

// Main thread: reserves the open connection of handle for one asynchronous
// statement; an invalid handle raises "Attempt to exec on an invalid
// database handle\n".  Until that statement has run, the db_* efuns refuse
// the handle as busy at once instead of waiting for the worker, and it
// cannot be closed.  Nothing that can raise may follow before the request
// is queued.
void db_reserve_async_exec(int64_t handle);

// Worker thread: runs sql on a handle that db_reserve_async_exec reserved,
// after any earlier statement reserved on it, dropping the handle's pending
// result first, and ends the reservation.  A statement still running when
// `stop` says so is interrupted.  The row count, or -1 with the error text
// (cut to "maximum string length") in *error.  Touches no LPC value.
int db_run_async_exec(int64_t handle, const char *sql, size_t len, const db_stop_t &stop,
                      std::string *error);

// Main thread: ends the reservation of a statement that will never run
// (the end dropped it before a worker took it).
void db_drop_async_exec(int64_t handle);

// Main thread: asks the master's "valid_database" for an "exec" of the
// string value sql, argument 2 of efun; a refusal raises "Database security
// violation attempted\n".  Text holding a NUL byte raises the argument
// error before the master is asked.
void db_check_valid_exec(const svalue_t *sql, const char *efun);

// The end of the driver or the shell: every statement running now or later
// is interrupted at its next look, so that the wait for the workers ends.
void db_stop_statements();

// Shutdown, once no worker should run: drops every pending result and
// closes every open handle.  A handle whose statement a worker still runs
// is left to the process's end rather than closed under it.
void db_close_all();
