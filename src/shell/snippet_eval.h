// Running one shell snippet: each attempt is a short-lived object compiled
// from the snippet's source, run, asked for its outcome and for the session
// variables' new values, and destructed again.  An expression is tried first
// and its value printed; what does not compile as one runs as statements.
#pragma once

#include <string>
#include <vector>

#include "compiler/internal/diagnostic.h"
#include "shell/snippet_source.h"

// Outcome of one attempt.
enum SnippetOutcome : int {
  SNIPPET_RAN = 0,            // the body ran without error
  SNIPPET_NOT_LOADED = 1,     // the source did not compile or load
  SNIPPET_RUNTIME_ERROR = 2,  // an error, caught by the body's catch or escaping it
};

// Evaluates one complete snippet and writes what it produced to standard
// output (diagnostics in colour when that is a terminal).  True on success;
// no LPC error ever leaves it.
bool Eval(Session &session, const std::string &text);
// The same, appending the output to *out instead; colour chooses how
// diagnostics are rendered.
bool Eval(Session &session, const std::string &text, std::string *out, bool colour);

// Builds, loads and runs the snippet object for body.  result receives the
// "%O" text of the value (only for SNIPPET_RAN with want_result), error the
// error text (SNIPPET_NOT_LOADED, SNIPPET_RUNTIME_ERROR); diags, when given,
// the diagnostics the compile captured.  Consumes one object number.
int RunAttempt(Session &session, const std::string &body, bool want_result, std::string *result,
               std::string *error, std::vector<Diagnostic> *diags = nullptr);
