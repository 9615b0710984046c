// Capture, reporting and rendering of compiler diagnostics.
#include "compiler/internal/diagnostic.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/internal/log.h"
#include "base/internal/regular_file.h"
#include "compiler/internal/compiler.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/macros.h"
#include "packages/mudlib_stats/mudlib_stats.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/master.h"
#include "vm/internal/simulate.h"

namespace {

// An error or warning is formatted into a static buffer, becomes a Diagnostic holding the
// scanner's position, is stored in g_compile.diags, and then goes to the debug log and, in a VM
// context, to the master object. One render routine builds each text form, with a style_t choosing
// the colours and the treatment of quoted text. Notes, fix-its, ranges and a caret waiting in
// g_compile must be set before the call that is to carry them. The parse error count and lex_fatal
// are shared with the rest of the compiler.
constexpr int kMaxReportedErrors = 6;
// Room for 1024 characters and the terminating zero; a longer message is cut. Errors and warnings
// have a buffer each, so formatting one leaves the other's text alone.
char error_buffer[1025];
char warning_buffer[1025];

std::string as_written(std::string_view text) { return std::string(text); }

// How a diagnostic is written: the terminal sequences around its parts, and
// what becomes of the text it quotes from its callers (paths, the message,
// macro names, notes) and of the source text that carets point into (source
// lines, definition lines, fix-its).
struct style_t {
  const char *bold, *note, *warn, *err, *caret, *reset;
  // quoted may lengthen its text, but source must return one column per byte, because marker
  // columns are worked out from the unconverted snippet.
  std::string (*quoted)(std::string_view);
  std::string (*source)(std::string_view);
};
const style_t kColour = {"\x1b[1m", "\x1b[1;30m", "\x1b[1;35m", "\x1b[1;31m", "\x1b[1;32m",
                         "\x1b[0m", as_written, as_written};
const style_t kPlain = {"", "", "", "", "", "", as_written, as_written};
// The debug log's: the plain text, save that no control byte reaches the
// log; in source text each one stays one column wide, so carets, ranges and
// fix-its keep their places.
const style_t kLogged = {"", "", "", "", "", "", logged_quote, logged_source_line};

// A tab becomes a single space rather than a run up to the next tab stop, so a byte's index in the
// line still gives its column.
std::string tabs_to_spaces(std::string s) {
  for (char &c : s) {
    if (c == '\t') c = ' ';
  }
  return s;
}

// On a string of spaces alone the search gives npos, and npos + 1 wraps to 0, so the whole string
// is erased.
void rstrip_spaces(std::string &s) { s.erase(s.find_last_not_of(' ') + 1); }

// Five columns plus " | " match the eight characters of the "      | " prefix on marker lines, so
// markers line up for line numbers of up to five digits.
std::string line_gutter(int line) {
  char buf[32];
  snprintf(buf, sizeof buf, "%5d", line);
  return buf;
}

// The text of line def_line of file, at most 512 characters; "" if absent.
// No more is read than the size the file had when opened: it may have been
// replaced since the compile read it, by one that reads on for ever.
std::string read_definition_line(const std::string &file, int def_line) {
  std::string path = file;
  // One leading slash goes, so "/std/a.c" is opened as "std/a.c", relative to the working
  // directory.
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  std::string text = read_file_line(path.c_str(), def_line, 512).value_or("");
  while (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

void render_source_block(std::string &out, const Diagnostic &d, const style_t &c) {
  // A snippet that is a window of its line shows "..." where the line runs
  // on.  Column col of the line is column col + shift of the text shown;
  // columns first to last of it can be pointed at.
  const std::string lead = d.snippet_from > 0 ? "..." : "";
  const std::string tail = d.snippet_more ? "..." : "";
  std::string text = lead + c.source(tabs_to_spaces(d.snippet)) + tail;
  // With snippet_from 100, lead is "..." and shift is 3 - 100 = -97, so column 150 of the line is
  // column 53 of the text shown, and first is 4.
  const long long shift = (long long)lead.size() - (long long)d.snippet_from;
  const long long first = (long long)lead.size() + 1;
  // Without a tail the column just past the snippet counts too, so a caret can stand at the end of
  // the line; with a tail that column belongs to the dots and is left out.
  const long long last = first + (long long)d.snippet.size() - (tail.empty() ? 0 : 1);
  out += "\n" + line_gutter(d.line) + " | " + text;
  // One cell longer than the text, to hold a caret just past its last character.
  std::string marker(text.size() + 1, ' ');
  bool marked = false;
  for (const Diagnostic::Range &r : d.ranges) {
    if (r.line != d.line || r.col_start < 1) continue;
    // A range that begins before the window is clipped to first, and the break below stops one
    // that runs past last, so marker is not indexed outside its size.
    for (long long col = std::max(r.col_start + shift, first); col <= r.col_end + shift; col++) {
      if (col > last) break;
      marker[col - 1] = '~';
      marked = true;
    }
  }
  // Placed after the ranges so that the caret replaces a '~' in the same column.
  if (d.column >= 1 && d.column + shift >= first && d.column + shift <= last) {
    marker[d.column + shift - 1] = '^';
    marked = true;
  }
  if (marked) {
    rstrip_spaces(marker);
    out += std::string("\n      | ") + c.caret + marker + c.reset;
  }
  for (const Diagnostic::FixIt &f : d.fixits) {
    // A fix-it whose start lies outside the shown window is left out; the others get a line each,
    // with the replacement starting under col_start.
    if (f.col_start < 1 || f.col_start + shift < first || f.col_start + shift > last) continue;
    out += "\n      | " + std::string(f.col_start + shift - 1, ' ') + c.caret +
           c.source(f.replacement) + c.reset;
  }
}

void render_expansion(std::string &out, const Diagnostic::Expansion &e, const style_t &c) {
  if (e.def_file.empty()) {
    out += std::string(c.note) + "note: " + c.reset;
    // The elision entry carries its complete wording in macro_name, so it is printed without the
    // "expanded from" phrase.
    out += e.def_line < 0 ? c.quoted(e.macro_name)
                          : "expanded from builtin macro '" + c.quoted(e.macro_name) + "'";
    return;
  }
  std::string def = read_definition_line(e.def_file, e.def_line);
  // 0 means the name was not found in the definition line: the location then has no column and no
  // caret is drawn. An entry without a name points at column 1.
  int name_col = 0;
  if (e.macro_name.empty()) {
    name_col = 1;
  } else if (def.size() >= e.macro_name.size()) {
    size_t pos = def.find(e.macro_name);
    if (pos != std::string::npos) name_col = (int)pos + 1;
  }
  out += c.quoted(display_path(e.def_file)) + ":" + std::to_string(e.def_line);
  if (name_col > 0) out += ":" + std::to_string(name_col);
  out += std::string(": ") + c.note + "note: " + c.reset + "expanded from macro '" +
         c.quoted(e.macro_name) + "'";
  // The definition is read again from disk at this point, so a file that is gone or too short
  // still gets its location line, only without source text.
  if (def.empty()) return;
  def = tabs_to_spaces(def);
  out += "\n" + line_gutter(e.def_line) + " | " + c.source(def);
  if (name_col >= 1 && name_col <= (int)def.size() + 1) {
    std::string marker(def.size() + 1, ' ');
    marker[name_col - 1] = '^';
    rstrip_spaces(marker);
    out += std::string("\n      | ") + c.caret + marker + c.reset;
  }
}

std::string render(const Diagnostic &d, const style_t &c) {
  std::string out;
  // Walked backwards because the list is innermost first, while the output names the outermost
  // file first.
  for (auto it = d.included_from.rbegin(); it != d.included_from.rend(); ++it) {
    out += "In file included from " + c.quoted(display_path(it->first)) + ":" +
           std::to_string(it->second) + ":\n";
  }
  out += c.quoted(display_path(d.file)) + ":" + std::to_string(d.line);
  if (d.column > 0) out += ":" + std::to_string(d.column);
  out += std::string(": ") + (d.is_warning ? c.warn : c.err) +
         (d.is_warning ? "warning: " : "error: ") + c.reset + c.bold + c.quoted(d.message) + c.reset;
  if (!d.snippet.empty()) render_source_block(out, d, c);
  for (const Diagnostic::Expansion &e : d.expansions) {
    out += "\n";
    render_expansion(out, e, c);
  }
  for (const std::string &note : d.notes) out += "\n  note: " + c.quoted(note);
  return out;
}

}  // namespace

std::string display_path(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  return "/" + path;
}

std::string render_diagnostic(const Diagnostic &d, bool colour) {
  return render(d, colour ? kColour : kPlain);
}

std::string logged_diagnostic(const Diagnostic &d) { return render(d, kLogged); }

// Builds the record and stores it, without reporting it. The reference returned is to the element
// just added to g_compile.diags.
Diagnostic &capture_diagnostic(bool is_warning, const char *message) {
  Diagnostic d;
  d.is_warning = is_warning;
  d.file = current_file ? current_file : "";
  d.message = message;
  // Inside a directive the line where it began is used, even if the scanner has since moved to a
  // later line.
  d.line = g_compile.directive_start_line ? g_compile.directive_start_line
                                          : lpc_lex_current_line_ref();
  for (auto it = inc_stack.rbegin(); it != inc_stack.rend(); ++it) {
    d.included_from.emplace_back(it->saved_file ? it->saved_file : "?", it->saved_line - 1);
  }
  pp_fill_expansions(d.expansions);
  // A directive gets no column or snippet from the scanner. Elsewhere the column is where the
  // outermost macro was used (the last expansion, as they run innermost first), or else the
  // current token's start, turned from a 0-based into a 1-based column.
  if (g_compile.directive_start_line == 0) {
    if (!d.expansions.empty()) {
      d.column = d.expansions.back().use_col;
    } else if (active_scanner) {
      d.column = lpc_lex_context(active_scanner)->token_start_column + 1;
    }
  }
  // Notes and fix-its are moved out and the pending lists cleared, so they attach to this
  // diagnostic and not to the next one as well.
  d.notes = std::move(g_compile.pending_notes);
  g_compile.pending_notes.clear();
  d.fixits = std::move(g_compile.pending_fixits);
  g_compile.pending_fixits.clear();
  if (!g_compile.current_load_reason.empty()) d.notes.push_back(g_compile.current_load_reason);
  // Copied, not moved: the pending ranges stay set after this call. Rendering skips those on
  // another line.
  d.ranges = g_compile.pending_ranges;
  // An explicit caret overrides the column found above, but only if it was set for the line being
  // reported.
  if (g_compile.pending_caret_line != 0 && g_compile.pending_caret_line == d.line) {
    d.column = g_compile.pending_caret_col;
  }
  if (g_compile.directive_start_line == 0) {
    // Taken once the caret is known, around which a long line is cut.
    source_snippet_t snippet = lpc_lex_current_snippet(d.column, kSnippetWindow);
    d.snippet = std::move(snippet.text);
    d.snippet_from = snippet.from;
    d.snippet_more = snippet.more;
  }
  g_compile.diags.push_back(std::move(d));
  return g_compile.diags.back();
}

// Quiet mode suppresses both outputs; the diagnostic itself has already been stored by then.
void report_compile_diagnostic(const Diagnostic &d) {
  if (g_compile.diags_quiet) return;
  debug_message("%s\n", logged_diagnostic(d).c_str());
  if (g_compile.vm_context) {
    std::string text = render_diagnostic(d, false) + "\n";
    // The master apply takes two arguments in this order: the file's path, then the plain text
    // with a line feed.
    push_malloced_string(add_slash(d.file.c_str()));
    copy_and_push_string(text.c_str());
    safe_apply_master_ob(APPLY_LOG_ERROR, 2);
  }
}

void yyerror(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vsnprintf(error_buffer, sizeof error_buffer, fmt, args);
  va_end(args);
  error_buffer[1024] = '\0';
  function_context.num_parameters = -1;
  // Errors 1 to 6 are reported and counted. The seventh finds the count at 6, sets lex_fatal and
  // returns with nothing captured.
  if (num_parse_error >= kMaxReportedErrors) {
    lex_fatal = 1;
    return;
  }
  report_compile_diagnostic(capture_diagnostic(false, error_buffer));
  if (g_compile.vm_context && current_file) charge_compile_error(current_file);
  num_parse_error++;
}

void yywarn(const char *fmt, ...) {
  if (!(pragmas & PRAGMA_WARNINGS) || g_compile.warnings_kept >= kMaxKeptWarnings) {
    // Past the bound a warning costs a count, however often the source
    // repeats it.
    if ((pragmas & PRAGMA_WARNINGS) && g_compile.warnings_dropped++ == 0) {
      g_compile.dropped_file = current_file ? current_file : "";
      g_compile.dropped_line = g_compile.directive_start_line ? g_compile.directive_start_line
                                                              : lpc_lex_current_line_ref();
    }
    // Notes and fix-its meant for the dropped warning must go, or the next diagnostic would pick
    // them up.
    g_compile.pending_notes.clear();
    g_compile.pending_fixits.clear();
    return;
  }
  va_list args;
  va_start(args, fmt);
  vsnprintf(warning_buffer, sizeof warning_buffer, fmt, args);
  va_end(args);
  warning_buffer[1024] = '\0';
  g_compile.warnings_kept++;
  report_compile_diagnostic(capture_diagnostic(true, warning_buffer));
}

// Builds its record by hand because the scanner's present position is not the one to show. After
// 103 warnings, 100 are kept and the text reads "3 more warnings not shown."
void report_dropped_warnings() {
  if (g_compile.warnings_dropped == 0) return;
  Diagnostic d;
  d.is_warning = true;
  d.file = g_compile.dropped_file;
  d.line = g_compile.dropped_line;
  d.message = std::to_string(g_compile.warnings_dropped) + " more warnings not shown.";
  // Reset after the message has used it, so a second call reports nothing.
  g_compile.warnings_dropped = 0;
  g_compile.diags.push_back(std::move(d));
  report_compile_diagnostic(g_compile.diags.back());
}

void lpc_lex_fatal(const char *message) {
  // The message goes through "%s" so that a percent sign in it is not taken as a format.
  yyerror("%s", message);
  lex_fatal++;
  if (g_compile.vm_context) error("Fatal lexer error: %s\n", message);
  fatal("Fatal lexer error outside any VM context: %s\n", message);
}

void lpc_lex_end_compile(const char *message) {
  yyerror("%s", message);
  lex_fatal++;
  throw compile_ended_t{};
}

void end_compile_past_bound(const char *fmt, ...) {
  char message[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(message, sizeof message, fmt, args);
  va_end(args);
  // Formatted locally first because yyerror takes variable arguments and cannot be handed a
  // va_list. Past the error limit yyerror prints nothing, yet the throw still ends the compile.
  yyerror("%s", message);
  throw compile_ended_t{};
}
