// SQL functions that every SQLite connection of the database package gets in
// place of the engine's own: instr(X,Y), replace(X,Y,Z) and the two-argument
// trim(X,Y), ltrim(X,Y), rtrim(X,Y).  The engine's forms search by trying
// every position of X against all of Y, so one call on two long values takes
// minutes, in a single step of the engine where nothing looks at the
// evaluation limit.  These give the same results in time linear in the
// lengths of their arguments.  json_patch(T,P), whose merge is quadratic in
// the members of its objects, keeps the engine's results but fails past a
// bound on that work.  Each reads its arguments as the engine's does, also
// in a database whose text is UTF-16.
#pragma once

struct sqlite3;

// Registers the functions on db; SQLite's result code.
int register_linear_sql_functions(sqlite3 *db);
