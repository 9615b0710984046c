// The log lines of what the end left of the asynchronous requests.
#include "packages/async/undone_report.h"

#include <algorithm>

#include "base/internal/log.h"

namespace {

constexpr char kPrefix[] = "Asynchronous requests at the end: ";

// Adds no full stop or newline itself: what brings them, except for the writes, whose line stays
// open for the file names.
std::string counted(int n, const char *what) {
  return kPrefix + std::to_string(n) + " " + what;
}

}  // namespace

std::vector<std::string> async_undone_lines(const async_undone_t &undone) {
  std::vector<std::string> lines;
  if (undone.reads) lines.push_back(counted(undone.reads, "read(s) dropped.\n"));
  if (undone.listings) lines.push_back(counted(undone.listings, "directory listing(s) dropped.\n"));
  // One line covers both counts and appears when their sum is nonzero: 2 not run and 1 interrupted
  // give "3 statement(s) left undone (2 not run, 1 interrupted)."
  if (int statements = undone.statements_not_run + undone.statements_interrupted) {
    lines.push_back(counted(statements, "statement(s) left undone (") +
                    std::to_string(undone.statements_not_run) + " not run, " +
                    std::to_string(undone.statements_interrupted) + " interrupted).\n");
  }
  if (!undone.writes.empty()) {
    std::string line = counted(static_cast<int>(undone.writes.size()), "write(s) left undone:");
    // With 12 writes, named is 10 and the line ends in " and 2 more."; with 10 or fewer, every
    // file is named and that tail is left out.
    size_t named = std::min(undone.writes.size(), kUndoneWritesNamed);
    // The separator also supplies the slash that a mudlib-relative path lacks.
    for (size_t i = 0; i < named; i++)
      line += (i ? ", /" : " /") + logged_text(undone.writes[i]);
    if (named < undone.writes.size())
      line += " and " + std::to_string(undone.writes.size() - named) + " more";
    lines.push_back(line + ".\n");
  }
  if (undone.callbacks) lines.push_back(counted(undone.callbacks, "callback(s) not run.\n"));
  return lines;
}
