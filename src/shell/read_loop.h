// The shell's read loop: lines from the terminal or a script gathered into
// complete snippets, each handed to the evaluator.
#pragma once

#include <cstdio>

#include "shell/snippet_source.h"

// Reads in to its end.  When interactive, prompts (">>> ", "... ") go to
// standard output and text left incomplete at the end is dropped; otherwise
// no prompt is written and such text is still evaluated.  Returns the number
// of snippets that failed.
int run_read_loop(FILE *in, bool interactive, Session &session);
