// How a statement the stop reaches on its way out is counted.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "packages/db/db_backend.h"

namespace {

// The engine looks at its progress handler once more when a statement
// ends, after an autocommit statement has committed, and answers
// SQLITE_INTERRUPT if the handler says stop: the rows stand.  A stop that
// comes with the commit (as one at the server's end may, on a slow disk)
// must count such a statement as run, and one the stop really cut short as
// interrupted with nothing left of it.  Statements of every length up to a
// few progress periods meet the look on the way out at least once.
TEST(SqliteStepOutcome, AStatementStoppedAfterItsCommitRan) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  int stop = 0;
  sqlite3_progress_handler(db, 32, [](void *p) { return *static_cast<int *>(p); }, &stop);
  sqlite3_commit_hook(db, [](void *p) { *static_cast<int *>(p) = 1; return 0; }, &stop);
  int stopped_after_commit = 0;
  for (int n = 1; n <= 96; n++) {
    SCOPED_TRACE(n);
    stop = 0;
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE IF EXISTS t; CREATE TABLE t (n)", nullptr, nullptr, nullptr), SQLITE_OK);
    stop = 0;
    std::string sql = "INSERT INTO t WITH RECURSIVE c(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM c WHERE v < " +
                      std::to_string(n) + ") SELECT v FROM c";
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    int64_t before = sqlite3_total_changes64(db);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_INTERRUPT) stopped_after_commit++;
    rc = sqlite_step_outcome(db, rc, before);
    sqlite3_finalize(stmt);
    stop = 0;
    sqlite3_stmt *count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    int rows = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    EXPECT_EQ(rc, SQLITE_DONE);
    EXPECT_EQ(rows, n);
  }
  EXPECT_GT(stopped_after_commit, 0) << "the engine never looked at the stop after a commit";
  // Stopped before its end, a statement is interrupted and leaves nothing.
  stop = 1;
  sqlite3_stmt *stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "INSERT INTO t WITH RECURSIVE c(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM c "
                               "WHERE v < 10000) SELECT v FROM c",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  int64_t before = sqlite3_total_changes64(db);
  EXPECT_EQ(sqlite_step_outcome(db, sqlite3_step(stmt), before), SQLITE_INTERRUPT);
  sqlite3_finalize(stmt);
  stop = 0;
  EXPECT_EQ(sqlite3_total_changes64(db), before);
  sqlite3_close(db);
}

}  // namespace
