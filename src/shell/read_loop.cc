// Gathering shell input into snippets.
#include "shell/read_loop.h"

#include <cstdlib>
#include <string>

#include "shell/snippet_eval.h"
#include "shell/snippet_scanner.h"

namespace {

void prompt(bool interactive, const char *text) {
  if (!interactive) return;
  std::fputs(text, stdout);
  // The prompt has no line end, so a line-buffered terminal could hold it back without the flush.
  std::fflush(stdout);
}

// One line without its "\n"; false at the end of input or on a read error.
bool read_line(FILE *in, std::string *line) {
  char *buf = nullptr;
  size_t cap = 0;
  ssize_t got = getline(&buf, &cap, in);
  if (got >= 0) {
    // Taking the length from getline keeps NUL bytes inside the line.
    line->assign(buf, static_cast<size_t>(got));
    if (!line->empty() && line->back() == '\n') line->pop_back();
  }
  // getline may allocate even when it fails, so the buffer is freed on both paths.
  std::free(buf);
  return got >= 0;
}

}  // namespace

int run_read_loop(FILE *in, bool interactive, Session &session) {
  int failures = 0;
  std::string pending, line;
  prompt(interactive, ">>> ");
  while (read_line(in, &line)) {
    pending += line;
    pending += '\n';
    if (!snippet_complete(pending)) {
      prompt(interactive, "... ");
      continue;
    }
    std::string snippet;
    // The swap leaves pending empty, so the next line starts a new snippet.
    snippet.swap(pending);
    if (!Eval(session, snippet)) failures++;
    prompt(interactive, ">>> ");
  }
  if (interactive) {
    std::fputs("\n", stdout);
    std::fflush(stdout);
  } else if (pending.find_first_not_of(" \t\r\n") != std::string::npos) {
    // A script may end inside a snippet; evaluating the rest lets its error count as a failure.
    // Leftover blank lines are skipped.
    if (!Eval(session, pending)) failures++;
  }
  return failures;
}
