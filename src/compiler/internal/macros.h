// Macro records and the two expansion engines: the scanner engine, which
// pushes replacement text onto the scanner's buffer stack and records an
// expansion frame for diagnostics, and the string engine, which expands a
// whole text at once (macro arguments, computed #include operands).
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct PpMacro {
  bool is_function_like = false;
  bool is_predefined = false;  // refused by #define and #undef
  std::vector<std::string> params;
  std::string body;
  std::string def_file;        // file of the #define (no leading '/'); empty if predefined
  int def_line = 0;            // line of the #define; 0 if predefined
};

// One expansion made by the scanner engine.  Once finished it stays only
// while the scanner stands at the token whose reading ended it (the one
// after the macro's last), so that a diagnostic raised there shows it, and
// on through the tokens whose reading ends an expansion it is nested in, so
// that the chain shown stays whole; a token that ends none, a new expansion
// or the line's end drops it.
struct ExpansionFrame {
  std::string name;
  std::string def_file;
  int def_line;
  int invocation_line;    // innermost file line when the expansion began
  int invocation_column;  // column of the name, from 1
  bool active;            // its buffer is still on the buffer stack
};

constexpr size_t MAX_LIVE_EXPANSIONS = 65535;

extern std::vector<ExpansionFrame> expansion_frames;

// The #define'd macro of that name, else the predefined one, else null.
const PpMacro *pp_find_macro(std::string_view name);
// The compile's own macros (#define / #undef).
PpMacro *pp_find_local_macro(std::string_view name);
void pp_set_macro(const std::string &name, PpMacro m);
void pp_remove_macro(const std::string &name);
// Forgets the compile's macros and every expansion frame and guard.
void pp_reset_macros();

// Expands the identifier just scanned when it names a macro: returns true
// when it was consumed (replacement pushed, or it vanished).
bool pp_expand_identifier(const char *name, void *scanner);
// End of an expansion: its buffer was popped.
void pp_end_expansion();
// At a counted line end and as an expansion begins: drops the finished
// frames at the end of the list.
void pp_drop_finished_frames();
// As the scanner reads on to a new token: the finished frames stay shown
// only if that reading ends an expansion too.
void pp_begin_token();

// Every macro in text expanded.
std::string lpc_lex_expand_string(std::string_view text);
// The replacement text of one function-like call; expanded may be null.
std::string substitute(std::string_view body, const std::vector<std::string> &params,
                       const std::vector<std::string> &args,
                       const std::vector<std::string> *expanded);
// text as an LPC string literal.
std::string stringize(std::string_view text);

#include "compiler/internal/diagnostic.h"
// The expansion chain a diagnostic shows, innermost first (at most 33 entries).
void pp_fill_expansions(std::vector<Diagnostic::Expansion> &out);
// Scanner side: true when the next non-blank input character is '(' (nothing
// is consumed; the look-ahead stops at the end of an #if expression).
bool lpc_lex_peek_open_paren(void *scanner);
