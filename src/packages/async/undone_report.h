// What the end of the driver or of the shell left undone of the
// asynchronous requests, and the log lines that say so.  Kept apart from the
// queue and its threads so that the wording is a plain function of counts.
#pragma once

#include <string>
#include <vector>

// The requests the end did not carry out, by kind.
struct async_undone_t {
  int reads = 0;                   // dropped before they started, or given up on
  int listings = 0;                // directory listings, likewise
  int statements_not_run = 0;      // dropped before a worker took them
  int statements_interrupted = 0;  // told to stop while a worker held them
  int callbacks = 0;               // finished requests whose callback did not run
  // Mudlib-relative files of the writes not done, or not known to be done.
  std::vector<std::string> writes;
};

// The most write files one line names; the rest are counted.
constexpr size_t kUndoneWritesNamed = 10;

// One line per kind with a nonzero count, each ending in "\n".  File names
// are escaped as caller text is in every log line.
std::vector<std::string> async_undone_lines(const async_undone_t &undone);
