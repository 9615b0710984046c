// Compiler diagnostics: capture of one error or warning with where the
// scanner stands, reporting through the debug log, and rendering as text.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Bytes of a source line a diagnostic quotes at most: a file of megabytes
// on one line is quoted by the window around the caret, in every rendering.
constexpr size_t kSnippetWindow = 8192;

struct Diagnostic {
  struct Expansion {
    std::string macro_name;
    std::string def_file;  // empty for a builtin macro and for the elision entry
    int def_line = 0;      // -1 marks the elision entry
    int use_line = 0;
    int use_col = 0;       // from 1
  };
  struct FixIt {
    int col_start = 0;  // column from 1 where the replacement goes
    int col_end = 0;    // last replaced column; carried, not rendered
    std::string replacement;
  };
  struct Range {
    int line = 0;
    int col_start = 0;  // from 1, both ends included
    int col_end = 0;
  };

  bool is_warning = false;
  std::string file;     // file being scanned; empty when none
  int line = 0;
  int column = 0;       // from 1; 0 when unknown
  // The source line without its line end; of a line longer than
  // kSnippetWindow bytes, that many around the column.
  std::string snippet;
  size_t snippet_from = 0;    // bytes of the line before the snippet
  bool snippet_more = false;  // the line runs on after the snippet
  std::string message;
  std::vector<std::pair<std::string, int>> included_from;  // innermost first
  std::vector<Expansion> expansions;                        // innermost first
  std::vector<std::string> notes;
  std::vector<FixIt> fixits;
  std::vector<Range> ranges;
};

// Report a compile error (counted; at most six are reported per compile).
void yyerror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Report a warning; shown only under the warnings pragma.  A compile keeps
// the first kMaxKeptWarnings; the others are only counted.
void yywarn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
constexpr int kMaxKeptWarnings = 100;
// At the end of a compile: one warning saying how many were not kept, placed
// where the first of them was given; nothing when none was dropped.
void report_dropped_warnings();
// A scanner state the compile cannot go on from; never returns.
[[noreturn]] void lpc_lex_fatal(const char *message);
// Thrown by lpc_lex_end_compile and caught by the compile driver alone.
struct compile_ended_t {};
// Reports message as a compile error where the scanner is and ends the
// compile there, which fails as one with errors does (a failed load, not an
// LPC error): for a source that can no longer be read as it was opened.
[[noreturn]] void lpc_lex_end_compile(const char *message);
// Reports a compile error and ends the compile there, as above: for a
// program past a bound it must fail on, whose rest need not be read.
[[noreturn]] void end_compile_past_bound(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

Diagnostic &capture_diagnostic(bool is_warning, const char *message);
void report_compile_diagnostic(const Diagnostic &d);

// The text users see; no line feed at the end.
std::string render_diagnostic(const Diagnostic &d, bool colour);
// The plain text as the debug log takes it: the same, byte for byte, save
// that control bytes other than the tab, and DEL, are escaped in what the
// diagnostic quotes (paths, the message, macro names, notes) and shown as
// one '?' each in source text, which keeps every caret under its character.
std::string logged_diagnostic(const Diagnostic &d);
// The path with exactly one leading '/'.
std::string display_path(const std::string &path);
