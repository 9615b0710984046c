// Directory listings shared with the asynchronous directory read.
#pragma once

#include <cstdint>

struct array_t;

// get_dir's wildcard match: "*" any run, "?" one character, "\\" makes the
// next pattern character literal; the whole name must match.
bool match_string(const char *pattern, const char *name);
// get_dir's listing of path (checked as a read for "stat" on behalf of the
// current object); flags -1 asks for ({ name, size or -2, mtime }) entries.
// Null when refused or unreadable; else a new array holding one reference.
array_t *get_dir(const char *path, int64_t flags);
