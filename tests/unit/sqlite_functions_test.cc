#include "packages/db/sqlite_functions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <utility>

namespace {

// An in-memory connection whose values may be at most `limit` bytes and
// whose text is in `encoding`, with the linear functions or with the
// engine's own.
struct connection_t {
  sqlite3 *db = nullptr;
  connection_t(int limit, bool linear, const char *encoding = "UTF-8") {
    EXPECT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limit);
    std::string pragma = std::string("PRAGMA encoding = '") + encoding + "'";
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr));
    if (linear) {
      EXPECT_EQ(SQLITE_OK, register_linear_sql_functions(db));
    }
  }
  ~connection_t() { sqlite3_close(db); }

  // The value of expr as "type:bytes", or "error:" and the engine's message.
  std::string eval(const std::string &expr) const {
    sqlite3_stmt *stmt = nullptr;
    std::string sql = "SELECT " + expr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      return "prepare:" + std::string(sqlite3_errmsg(db));
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      int type = sqlite3_column_type(stmt, 0);
      const void *p = type == SQLITE_BLOB ? sqlite3_column_blob(stmt, 0)
                                          : static_cast<const void *>(sqlite3_column_text(stmt, 0));
      int n = sqlite3_column_bytes(stmt, 0);
      out = std::to_string(type) + ":" + (p ? std::string(static_cast<const char *>(p), n) : "");
    } else {
      out = "error:" + std::string(sqlite3_errmsg(db));
    }
    sqlite3_finalize(stmt);
    return out;
  }
};

// Text made of the bytes of a hex literal, as SQL.
std::string text_of(const std::string &hex) { return "CAST(x'" + hex + "' AS TEXT)"; }

// Text of n continuation bytes (0x80), as SQL.
std::string continuations(int n) {
  return "replace(hex(zeroblob(" + std::to_string(n) + ")), '00', " + text_of("80") + ")";
}

// group_concat of `each` for i from 1 to n, as SQL.
std::string concat(const std::string &each, int n) {
  return "(WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
         std::to_string(n) + ") SELECT group_concat(" + each + ", '') FROM c)";
}

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// Every case gives what the engine's own function gives, under a roomy
// length limit and under one small enough to reach, in a database of each
// text encoding: where text is UTF-16 the engine converts arguments to
// UTF-8 (a blob of odd length loses its last byte) before the functions
// read them.
TEST(LinearSqlFunctions, MatchTheEngine) {
  const std::string long_char = "c3" + repeat("80", 5);  // invalid UTF-8: lead, five continuations
  const std::string cases[] = {
      // instr: text counts characters, two blobs count bytes, one blob makes both text.
      "instr('hello world', 'o')", "instr('hello', '')", "instr('', '')", "instr('', 'a')",
      "instr(NULL, 'a')", "instr('a', NULL)", "instr('héllo wörld', 'ö')", "instr('ééé', 'é')",
      "instr('abc', 'abcd')", "instr(x'00010203', x'0203')", "instr(x'0001', x'')",
      "instr(x'8080ff', x'ff')", "instr(x'68656c6c6f', 'll')", "instr('hello', x'6c6f')",
      "instr(x'c3a9c3a9', 'é')", "instr(12345, 34)", "instr(1.5, '.')",
      "instr(" + text_of("80616263") + ", " + text_of("80") + ")",
      "instr(" + text_of("61806263") + ", " + text_of("80") + ")",
      "instr(" + text_of("c3c3a9") + ", " + text_of("c3a9") + ")",
      "instr(" + text_of("610062") + ", " + text_of("0062") + ")",
      "instr(printf('%.*c', 20000, 'a') || 'b', printf('%.*c', 3000, 'a') || 'b')",
      "instr('hello', x'61')", "instr('', x'61')", "instr('he' || char(0) || 'llo', x'6c')",
      "instr('h' || char(233) || 'llo', x'6c')", "instr(x'680065006c00', x'61')",
      "instr(x'680065', 'h')", "instr(x'6100', x'61')", "instr(12, x'31')",
      // replace: left to right, no overlaps; an empty (or NUL-led) pattern gives X as it is.
      "replace('hello world', 'o', '0')", "replace('aaaa', 'aa', 'b')", "replace('aaa', 'aa', 'b')",
      "replace('abc', 'abcd', 'x')", "replace('abc', '', 'x')", "replace(123, '', 'x')",
      "typeof(replace(123, '', 'x'))", "replace(123, 2, 9)", "replace(NULL, 'a', 'b')",
      "replace('a', NULL, 'b')", "replace('a', 'a', NULL)", "replace(x'616263', 'b', 'x')",
      "replace('héhé', 'é', 'e')", "replace('abc', " + text_of("0062") + ", 'x')",
      "replace(" + text_of("610062") + ", 'b', 'c')",
      "replace(printf('%.*c', 50, 'a'), 'a', 'bb')", "replace(printf('%.*c', 51, 'a'), 'a', 'bb')",
      "replace(printf('%.*c', 98, 'a') || 'a', 'x', 'y')",
      "replace(printf('%.*c', 99, 'a') || 'a', 'x', 'y')",
      "length(replace(printf('%.*c', 20000, 'a'), printf('%.*c', 3000, 'a') || 'b', 'x'))",
      // trim: the first character of the set, in its order, that matches at each step.
      "trim('  abc  ', ' ')", "ltrim('xxabcxx', 'x')", "rtrim('xxabcxx', 'x')", "trim('abcba', 'ab')",
      "trim('abcab', 'aab')", "trim('', 'a')", "trim('abc', '')", "trim(NULL, 'a')",
      "trim('abc', NULL)", "trim(12321, 1)", "trim(x'616263', 'a')", "trim('ééaéé', 'é')",
      "trim('abc', " + text_of("61006263") + ")", "ltrim('éa', " + text_of("c3") + ")",
      "rtrim(" + text_of("61c3a9") + ", " + text_of("41a9") + ")",
      "rtrim(" + text_of("61c3a9") + ", " + text_of("c3a9") + ")",
      "trim(" + text_of("61" + long_char + long_char + "62" + long_char) + ", " +
          text_of(long_char) + ")",
      "ltrim(" + text_of(long_char + "808061") + ", " + text_of(long_char) + ")",
      "ltrim(" + text_of("c380807a") + ", " + text_of("c3807ac38080") + ")",
      "ltrim(" + text_of("c380807a") + ", " + text_of("c380807ac380") + ")",
      "rtrim(" + text_of("7ac38080") + ", " + text_of("80c38080") + ")",
      "ltrim(" + text_of("c38061") + ", " + text_of("c3" + repeat("80", 256)) + ")",
      "rtrim(" + text_of("7a" + long_char + "80") + ", " + text_of("80" + long_char + "80") + ")",
      "trim('abcdefgh', 'ijklmnop')", "trim('abcdefgh', 'ijklmnopq')",
      "length(ltrim(printf('%.*c', 20000, 'a'), printf('%.*c', 3000, 'b') || 'a'))",
      "length(rtrim(printf('%.*c', 20000, 'a'), printf('%.*c', 3000, 'b') || 'a'))",
      "rtrim(x'6162', x'62')", "trim(x'00610062', x'62')",
      // A text ending in continuation bytes, with a character of the set as
      // long as all of them: one byte goes at each step.
      "length(rtrim('a' || " + continuations(3000) + ", " + text_of("80c0") + " || " +
          continuations(3000) + "))",
      "length(rtrim('a' || " + text_of("c0") + " || " + continuations(3000) + ", " +
          text_of("c0") + " || " + continuations(3000) + " || 'x' || " + text_of("80") + "))",
      // Sets with characters of every length up to the runs of the text,
      // that match there or not, before or after the one-byte ones.
      "length(rtrim(" + concat(text_of("c0") + " || " + continuations(40), 5) + ", " +
          concat(text_of("c1") + " || replace(hex(zeroblob(i)), '00', " + text_of("80") + ")", 40) +
          " || 'x' || " + text_of("80c0") + " || 'x'))",
      "length(ltrim(" + concat(text_of("c0") + " || " + continuations(40), 5) + ", " +
          concat(text_of("c1") + " || replace(hex(zeroblob(i)), '00', " + text_of("80") + ")", 40) +
          " || 'x' || " + text_of("80c0") + " || 'x'))",
      "length(trim(" + concat(text_of("c0") + " || " + continuations(40), 5) + ", " +
          concat(text_of("c1") + " || replace(hex(zeroblob(i)), '00', " + text_of("80") + ")", 40) +
          " || " + text_of("c0") + " || " + continuations(20) + " || 'x' || " + text_of("80c0") +
          " || 'x'))",
      "length(trim(" + concat(text_of("c0") + " || " + continuations(40), 5) + ", 'x' || " +
          text_of("80c0") + " || 'x' || " + text_of("c0") + " || " + continuations(20) + "))",
      "hex(rtrim(" + text_of("61c080") + " || " + continuations(40) + ", " + text_of("c2") + " || " +
          continuations(41) + " || " + text_of("c0") + " || " + continuations(20) + " || " +
          text_of("80") + "))",
      // json_patch: the engine's merge, its errors, and JSON that stays JSON inside others.
      "json_patch('{\"a\":1,\"b\":2}', '{\"b\":null,\"c\":3}')",
      "json_patch('{\"a\":{\"x\":1}}', '{\"a\":{\"y\":2}}')", "json_patch('[1]', '{\"a\":1}')",
      "json_patch('{\"a\":\"x:y\\\\\"}', '{\"b\" : [1, 2]}')", "json_patch(NULL, '{}')",
      "json_patch('{}', NULL)", "json_patch('{bad', '{}')", "json_patch(3, 4)",
      "json_object('k', json_patch('{}', '{\"x\":1}'))",
      "json_array(json_patch(json('{\"a\":1}'), '{\"a\":2}'))",
      "length(json_patch(printf('{\"a\":\"%.*c\"}', 90, 'x'), '{\"b\":1}'))",
      "json_patch('{bad', NULL)", "json_patch(x'7b7d', x'7b2261223a317d')",
      "json_patch('{\"a\":1}' || char(0) || 'x', '{\"b\":2}')",
      "json_patch('{\"a\":{\"b\":1}}', '{\"a\":{\"c\":{\"d\":null,\"e\":[null]}}}')",
      "json_patch('{\"a\":1,\"a\":2}', '{\"a\":null,\"a\":3,\"b\":null}')",
      "json_patch('{\"a\":{}}', '{\"a\":{\"x\":1},\"a\":{\"y\":2}}')",
      "json_patch(' { \"a\" : 1.50 } ', '{ \"b\\\"\" : \"\\u0041\" }')",
  };
  for (const char *encoding : {"UTF-8", "UTF-16le"}) {
    for (int limit : {1 << 20, 100}) {
      connection_t engine(limit, false, encoding), linear(limit, true, encoding);
      for (const std::string &expr : cases)
        EXPECT_EQ(engine.eval(expr), linear.eval(expr)) << expr << " under " << limit << " in "
                                                        << encoding;
    }
  }
}

// The engine's json_patch reads the target's members in order to find each
// member of the patch, and walks the whole patch to drop its nulls each
// time it adds a member: a merge fails at once when that work would pass
// 2^28 steps (about a nanosecond each), and any merge within it gives the
// engine's result.  A name of another length costs one step to pass over,
// one as long three and more per 32 bytes alike, and an array or object
// value more to step over.
TEST(LinearSqlFunctions, JsonPatchRefusesOnlyMergesTooLargeToBeQuick) {
  auto object = [](int members, const char *key, const char *value) {
    return "(WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
           std::to_string(members) + ") SELECT json_group_object(" + key + ", " + value +
           ") FROM c)";
  };
  // An array of n zeros, as JSON text.
  auto zeros = [](int n) {
    return "json('[' || substr(replace(hex(zeroblob(" + std::to_string(n) +
           ")), '00', '0,'), 1, " + std::to_string(2 * n - 1) + ") || ']')";
  };
  const std::string refused = "error:json_patch: too many members to merge";
  struct case_t {
    std::string target, patch;
    bool fits;
  } cases[] = {
      // Every member of the patch is looked for among all of the target's
      // and then added.
      {object(7907, "'k' || i", "i"), object(7907, "'q' || i", "i"), true},
      {object(7908, "'k' || i", "i"), object(7908, "'q' || i", "i"), false},
      // Names of another length are passed over at a step each: 16384^2
      // steps fit, as they fit an empty target's walks.
      {object(16384, "printf('%06d', i)", "i"), object(16384, "printf('%07d', i)", "NULL"), true},
      {object(16385, "printf('%06d', i)", "i"), object(16385, "printf('%07d', i)", "NULL"), false},
      {"'{}'", object(16384, "'k' || i", "i"), true},
      {"'{}'", object(16385, "'k' || i", "i"), false},
      // Long names alike up to their last bytes cost more than as many
      // names that differ at their first.
      {object(6000, "i || printf('%0*d', 250 - length(i), 0)", "i"),
       object(6000, "(i + 1000000) || printf('%0*d', 243, 0)", "NULL"), true},
      {object(6000, "printf('%0250d', i)", "i"),
       object(6000, "printf('%0250d', i + 1000000)", "NULL"), false},
      // Values stepped over far apart in memory cost more to read past
      // than the names they follow.
      {object(2000, "'k' || i", zeros(126).c_str()), object(16000, "printf('%06d', i)", "NULL"),
       false},
      // So do arrays stepped over by the walks that drop a patch's nulls.
      {"'{}'", object(8000, "'k' || i", zeros(30).c_str()), false},
      // Nulls of members the target lacks add nothing.
      {"'{}'", object(100000, "'k' || i", "NULL"), true},
      // A lookup ends at the first member of the same name.
      {object(100000, "'k' || i", "i"), object(100000, "'k1'", "i"), true},
      {object(100000, "'k' || i", "i"), "'{\"k1\":0}'", true},
      // Only members of the same object at the same place are paired.
      {"json_object('n', " + object(5000, "'k' || i", "i") + ")", object(3402, "'q' || i", "i"),
       true},
      // A target that is no object takes the patch without its nulls.
      {"'[]'", object(100000, "'k' || i", "NULL"), true},
      // Malformed JSON fails with the engine's own message, however large.
      {"'{}'", "replace(" + object(16385, "'k' || i", "'t'") + ", '\"t\"', 'tru')", true},
  };
  connection_t engine(1 << 24, false), linear(1 << 24, true);
  for (const case_t &c : cases) {
    std::string expr = "length(json_patch(" + c.target + ", " + c.patch + "))";
    EXPECT_EQ(c.fits ? engine.eval(expr) : refused, linear.eval(expr)) << expr;
  }
}

// The driver looks at the evaluation limit between steps of the engine, so
// a call of one of these must never run long by itself: each statement
// below is one call on values at the length bound (made beforehand), and
// ends with its own result within a limit of twenty seconds, which a
// linear call keeps many times over on a loaded machine and a quadratic
// one (a minute and a quarter) passes.
TEST(LinearSqlFunctions, CallsAtTheBoundEndWithinASmallLimit) {
  using clock = std::chrono::steady_clock;
  connection_t linear(1 << 20, true);
  std::string values = "CREATE TABLE v AS SELECT " + continuations(500000) +
                       " AS r; CREATE TABLE w AS SELECT (WITH RECURSIVE c(i) AS (SELECT 1 UNION "
                       "ALL SELECT i + 1 FROM c WHERE i < 100000) SELECT json_group_object(i, 0) "
                       "FROM c) AS p; CREATE TABLE x AS SELECT " +
                       concat(text_of("c0") + " || " + continuations(1400), 700) +
                       " AS t; CREATE TABLE y AS SELECT " +
                       concat(text_of("c1") + " || replace(hex(zeroblob(i)), '00', " +
                                  text_of("80") + ")",
                              1400) +
                       " || 'x' || " + text_of("80c0") + " || 'x' AS s";
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(linear.db, values.c_str(), nullptr, nullptr, nullptr));
  clock::time_point deadline;
  sqlite3_progress_handler(
      linear.db, 32,
      [](void *arg) { return clock::now() >= *static_cast<clock::time_point *>(arg) ? 1 : 0; },
      &deadline);
  const std::pair<std::string, std::string> cases[] = {
      {"length(rtrim('a' || r, " + text_of("80c0") + " || r)) FROM v", "1:1"},
      {"length(json_patch('{}', p)) FROM w", "error:json_patch: too many members to merge"},
      // A set with a character of every length up to 1,400 bytes, none of
      // which matches, before the one-byte ones that do.
      {"length(rtrim(t, s)) FROM x, y", "1:0"},
      {"length(ltrim(t, s)) FROM x, y", "1:0"},
  };
  for (const auto &[expr, want] : cases) {
    deadline = clock::now() + std::chrono::seconds(20);
    EXPECT_EQ(want, linear.eval(expr)) << expr;
  }
}

}  // namespace
