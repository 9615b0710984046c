// Directive lines: completing a line whose block comment runs on, #define,
// #undef, #pragma, #line, #error, #warn, #echo, the conditional directives
// with their #if expressions, and the dispatch to #include.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One open conditional level.
struct CondState {
  bool active;     // text under the current branch is compiled
  bool any_taken;  // some branch of this if-group was taken
};

struct pragma_t {
  const char *name;
  int value;
};
extern const pragma_t our_pragmas[];

extern std::vector<CondState> pp_conds;
extern bool pp_active;  // directives and macro expansion are in force

// The directive handler the scanner calls for every directive line.
int pp_on_directive(const char *text, size_t length, void *scanner, bool skipping);
// Installs pp_on_directive as the scanner's directive handler.
void init_preprocessor();
// Per-compile reset: conditions, macros, expansion state.
void pp_reset();
// End of all input: open levels give "Missing #endif".
void pp_end_of_input();
// True when every open level is active.
bool lpc_lex_emitting();

int64_t lpc_lex_eval_if_expr(std::string_view expression, void *scanner);

// Small text helpers of the directives.
std::string_view trim(std::string_view text);  // spaces, tabs, carriage returns
std::string strip_directive_comments(std::string_view text);
std::string normalize_filename(const char *name);  // "/unknown" for null

// Scanner side: the next token of the input as seen from within a directive
// (main start condition, the outer token's value and location kept).
int lpc_lex_nested_token(void *scanner, void *value);
