#include "packages/db/sqlite_functions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace {

// An in-memory connection whose values may be at most `limit` bytes, with
// the linear functions or with the engine's own.
struct connection_t {
  sqlite3 *db = nullptr;
  connection_t(int limit, bool linear) {
    EXPECT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limit);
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

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// Every case gives what the engine's own function gives, under a roomy
// length limit and under one small enough to reach.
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
      // json_patch: the engine's merge, its errors, and JSON that stays JSON inside others.
      "json_patch('{\"a\":1,\"b\":2}', '{\"b\":null,\"c\":3}')",
      "json_patch('{\"a\":{\"x\":1}}', '{\"a\":{\"y\":2}}')", "json_patch('[1]', '{\"a\":1}')",
      "json_patch('{\"a\":\"x:y\\\\\"}', '{\"b\" : [1, 2]}')", "json_patch(NULL, '{}')",
      "json_patch('{}', NULL)", "json_patch('{bad', '{}')", "json_patch(3, 4)",
      "json_object('k', json_patch('{}', '{\"x\":1}'))",
      "json_array(json_patch(json('{\"a\":1}'), '{\"a\":2}'))",
      "length(json_patch(printf('{\"a\":\"%.*c\"}', 90, 'x'), '{\"b\":1}'))",
  };
  for (int limit : {1 << 20, 100}) {
    connection_t engine(limit, false), linear(limit, true);
    for (const std::string &expr : cases)
      EXPECT_EQ(engine.eval(expr), linear.eval(expr)) << expr << " under " << limit;
  }
}

// json_patch's merge costs the members of one object times those of the
// other: past 2^24 such pairs it fails at once instead of holding the server
// for minutes in one step of the engine; at the bound it merges as before.
TEST(LinearSqlFunctions, JsonPatchRefusesAMergeTooLargeToBeQuick) {
  auto object = [](int members, const char *sign) {
    return "(WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
           std::to_string(members) + ") SELECT json_group_object('k' || i, " + sign + "i) FROM c)";
  };
  connection_t engine(1 << 24, false), linear(1 << 24, true);
  std::string fits = "length(json_patch(" + object(4096, "") + ", " + object(4096, "-") + "))";
  EXPECT_EQ(linear.eval(fits), engine.eval(fits));
  EXPECT_EQ(linear.eval("length(json_patch(" + object(4097, "") + ", " + object(4096, "-") + "))"),
            "error:json_patch: too many members to merge");
  // One side small: the merge is quick whatever the other holds.
  std::string lopsided = "length(json_patch(" + object(100000, "") + ", '{\"k1\":0}'))";
  EXPECT_EQ(linear.eval(lopsided), engine.eval(lopsided));
}

}  // namespace
