// The regular-expression engine: a small backtracking matcher over 8-bit
// text of a given length (a NUL byte in it is a character like any other),
// used by regexp, reg_assoc, sscanf's %(...) conversion and the line editor.
// regcomp turns a NUL-terminated pattern into a byte program in one malloc'd
// block (release it with free, or hold it in a regexp_ptr); regexec runs it.  Byte-oriented and case-sensitive.  Not reentrant: the
// compiler and matcher keep their state at module level.
#pragma once

#include <cstdlib>
#include <memory>

// Groups 1..9 plus the whole match (element 0).
constexpr int REGEXP_NSUBEXP = 10;

struct regexp {
  // After a successful regexec: the match (element 0) and each group, as
  // pointers into the subject; null for a group that took no part.
  const char *startp[REGEXP_NSUBEXP];
  const char *endp[REGEXP_NSUBEXP];  // one past the end
  char regstart;  // a byte every match begins with, or 0
  char reganch;   // 1: a match can only begin at the subject's start
  char *regmust;  // a literal every match contains (inside program), or null
  int regmlen;    // length of regmust
  char program[];  // magic byte 0x9C, then the nodes
};

// Who receives the engine's error texts (regerror): 1 an efun (the text is
// left in regexp_error for the efun to raise), 2 the line editor (the text
// goes at once to command_giver), anything else: dropped.
extern int regexp_user;
constexpr int REGEXP_USER_EFUN = 1;
constexpr int REGEXP_USER_ED = 2;
// The last text reported with regexp_user 1: a constant message.
extern const char *regexp_error;
// Where the line editor wants its reports (regexp_user 2): the editor sets
// it to reach the user of the buffer it is serving.  Null: command_giver.
extern void (*regexp_ed_error)(const char *message);

// regexec's answer when a match ran past the engine's recursion depth or
// step budget; "regexp too complex\n" has been reported through regerror.
constexpr int REGEXEC_TOO_COMPLEX = -1;

// Compiles a NUL-terminated pattern; excompat nonzero selects the
// ed-compatible syntax (groups written "\(" "\)", plain parentheses are
// literal).  A new block, or null after an error was reported.
regexp *regcomp(const unsigned char *pattern, int excompat);
// Leftmost match of prog in the bytes [subject, end): 1 with startp/endp set,
// 0 for no match (or a corrupt program, reported), REGEXEC_TOO_COMPLEX when
// the budget ran out.  "$" matches at end only.
int regexec(regexp *prog, const char *subject, const char *end);
// The same over a NUL-terminated subject (the line editor's lines).
int regexec(regexp *prog, const char *subject);
// Reports message as regexp_user says.
void regerror(const char *message);

struct regexp_free_t {
  void operator()(regexp *r) const { free(r); }
};
// Owns a compiled pattern; frees it when an LPC error unwinds past it.
using regexp_ptr = std::unique_ptr<regexp, regexp_free_t>;

// For the efuns and sscanf (regexp_user 1): compiles or raises the engine's
// error text as an LPC error.
regexp_ptr regcomp_or_error(const char *pattern, int excompat);
// As regcomp_or_error in the plain syntax, through a small table of the
// patterns compiled last: code matches many subjects against a few patterns,
// and compiling costs more than a match.  The table owns the result, which
// stays valid until 8 other patterns were compiled through it; a caller that
// compiles several patterns at once owns them with regcomp_or_error instead.
regexp *regcomp_recent_or_error(const char *pattern);
// For the efuns and sscanf: regexec over [subject, end), raising "regexp too
// complex\n" as an LPC error when the budget ran out.  1 or 0.
int regexec_or_error(regexp *prog, const char *subject, const char *end);
