/*
 * Checks legal_path() against a table of paths with the 1 or 0 expected for each, and checks that
 * a null pointer gives 0; a failing row prints its path in quotes.
 */
#include "base/internal/file.h"

#include <gtest/gtest.h>

namespace {

TEST(LegalPath, AcceptsAndRefuses) {
  // In these rows a # passes with digits or nothing after it.
  struct {
    const char *path;
    int legal;
  } cases[] = {
      {"", 1},          {"a/.", 1},       {"a..b", 1},     {"clone#42", 1},  {"x#", 1},
      {".a", 1},        {"..a", 1},       {"a.b/c.", 1},   {"std/room.c", 1}, {"a/b..", 1},
      {"a/.hidden", 1}, {"a/...", 1},     {"/a", 0},       {"/", 0},         {"a/./b", 0},
      {"./a", 0},       {"../a", 0},      {"a/..", 0},     {"..", 0},        {"a/../b", 0},
      {"a#b", 0},       {"a#1#2", 0},     {"a#12x", 0},    {"d#1/f", 0},     {"a//../b", 0},
  };
  for (auto &c : cases) EXPECT_EQ(legal_path(c.path), c.legal) << '"' << c.path << '"';
  EXPECT_EQ(legal_path(nullptr), 0);
}

}  // namespace
