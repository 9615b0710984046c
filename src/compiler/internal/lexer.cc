// Scanner-side state of a compile that does not need the generated scanner's
// internals: file and line globals, function-pointer contexts, reading the
// main source into a prepared buffer, identifier hand-off and parameters.
#include "compiler/internal/lexer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/internal/stralloc.h"
#include "compiler/internal/compiler.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/grammar.autogen.h"
#include "compiler/internal/identifiers.h"
#include "compiler/internal/includes.h"
#include "compiler/internal/macros.h"
#include "compiler/internal/preprocessor.h"
#include "compiler/internal/scratchpad.h"
#include "compiler/internal/trees.h"

// Holds the state a compile keeps around its scanner: the file and line being read, the open
// include levels and the open function-pointer contexts. start_new_file_prepared must run first:
// it clears what an earlier compile left, then hands the text to the scanner. While tokens are
// read, an identifier goes first to macro expansion and only then to the identifier table. Each
// entry of inc_stack owns a reference to its includer's file name, which goes back to current_file
// when the level ends, and end_new_file unwinds the levels still open.
function_context_t function_context_stack[MAX_FUNCTION_CONTEXTS];
int last_function_context = -1;
function_context_t *current_function_context;
int failed_function_context_pushes;
function_context_t function_context;

const char *current_file;
int current_file_id;
int current_line_base;
int current_line_saved;
int total_lines;
int lex_fatal;
int lpc_lex_line_fallback;
void *active_scanner;
int pragmas = PRAGMA_DEFAULT;
std::vector<uint8_t> pushed_kind_stack;
std::vector<int> include_buffer_indices;
std::vector<IncState> inc_stack;
directive_handler_t lpc_directive_handler;

static void drop_inc_stack();

int current_running_line() { return current_line_base + lpc_lex_current_line_ref(); }

void lpc_lex_newline() {
  total_lines++;
  // Finished expansions are shown only up to the end of their line; frames still active stay.
  if (!expansion_frames.empty()) pp_drop_finished_frames();
}

void lexerror(const char *message) {
  yyerror("%s", message);
  lex_fatal++;
}

void push_function_context() {
  // A push that finds the stack full is only counted, so that the pop belonging to it can be
  // matched without closing a context that did open.
  if (last_function_context == MAX_FUNCTION_CONTEXTS - 1) {
    yyerror("%s", "Function pointers nested too deep.");
    lex_fatal++;
    failed_function_context_pushes++;
    return;
  }
  function_context_t *fc = &function_context_stack[++last_function_context];
  fc->num_parameters = 0;
  fc->num_locals = 0;
  fc->bindable = 0;
  parse_node_t *list = new_node_no_line();
  list->kind = 0;
  list->type = 0;
  list->v.expr = nullptr;
  list->l.expr = list;
  list->r.expr = nullptr;
  fc->values_list = list;
  fc->parent = current_function_context;
  current_function_context = fc;
}

void pop_function_context() {
  // Failed pushes are the innermost ones, so their pops come first. With ten contexts open, an
  // eleventh push fails and its pop only lowers this counter; the next pop closes the tenth.
  if (failed_function_context_pushes > 0) {
    failed_function_context_pushes--;
    return;
  }
  if (!current_function_context) return;
  current_function_context = current_function_context->parent;
  last_function_context--;
}

std::pair<char *, size_t> scratch_prepare_text(const char *source, size_t length) {
  // The three extra bytes are room for a newline the text may lack and the two closing NULs. "ab"
  // takes five bytes and comes back with length 3; the NULs are not counted, and an empty text
  // gets no newline.
  char *text = scratch_raw_allocate(length + 3, 1);
  if (length) std::memcpy(text, source, length);
  if (length && text[length - 1] != '\n') text[length++] = '\n';
  text[length] = text[length + 1] = '\0';
  return {text, length};
}

void start_new_file_prepared(char *text, size_t length, void *scanner, source_stream_t *stream) {
  g_compile.diags.clear();
  g_compile.pending_notes.clear();
  g_compile.pending_fixits.clear();
  g_compile.pending_ranges.clear();
  g_compile.pending_caret_line = g_compile.pending_caret_col = 0;
  g_compile.directive_start_line = 0;
  g_compile.class_def_cooldown = 0;
  g_compile.current_load_reason = std::move(g_compile.next_load_reason);
  // A moved-from string has no specified content, so it is cleared to keep this reason from
  // showing up in the next load.
  g_compile.next_load_reason.clear();

  compiler_context_t *ctx = lpc_lex_context(scanner);
  if (ctx->str_accum) ctx->str_accum->clear();
  if (ctx->heredoc_terminator) ctx->heredoc_terminator->clear();
  ctx->template_nesting = 0;
  ctx->template_is_continuation = false;
  ctx->suppress_expansion = false;
  pp_reset();

  last_function_context = -1;
  current_function_context = nullptr;
  failed_function_context_pushes = 0;
  active_scanner = scanner;
  pragmas = PRAGMA_DEFAULT;
  current_line_base = 0;
  current_line_saved = 0;
  lpc_lex_set_source(text, length, scanner, stream);
  pushed_kind_stack.clear();
  include_buffer_indices.clear();
  // Levels left by an aborted compile still own file names, so they are released here and not just
  // cleared like the vectors above.
  drop_inc_stack();
  // Comes last, since the clearing above would wipe any include level opened by it.
  pp_include_global_file(scanner);
}

void end_new_file() {
  // The line is kept while the scanner is still active, for use once active_scanner is null.
  if (active_scanner) lpc_lex_line_fallback = lpc_lex_current_line_ref();
  while (!inc_stack.empty()) {
    if (current_file) free_string(current_file);
    current_file = inc_stack.back().saved_file;
    current_file_id = inc_stack.back().saved_file_id;
    inc_stack.pop_back();
  }
  active_scanner = nullptr;
}

void lpc_lex_end_include(int ending_line) {
  if (inc_stack.empty()) return;
  // A copy, because pop_back destroys the entry.
  IncState s = inc_stack.back();
  inc_stack.pop_back();
  save_file_info(current_file_id, ending_line - current_line_saved);
  current_line_saved = s.saved_line - 1;
  current_line_base = ending_line + current_line_base - s.saved_line + 1;
  if (current_file) free_string(current_file);
  current_file = s.saved_file;
  current_file_id = s.saved_file_id;
}

int lpc_lex_on_directive(const char *text, size_t length, void *scanner, bool skipping) {
  if (lpc_directive_handler) return lpc_directive_handler(text, length, scanner, skipping);
  return pp_on_directive(text, length, scanner, skipping);
}

// Releases the include levels left open by an aborted compile.
static void drop_inc_stack() {
  for (IncState &s : inc_stack) {
    if (s.saved_file) free_string(s.saved_file);
  }
  inc_stack.clear();
}

int lpc_lex_resolve_identifier(void *value, const char *text) {
  YYSTYPE *yylval = static_cast<YYSTYPE *>(value);
  // Tried before the table lookup, so a macro may replace even a reserved word. On -3 the value is
  // not set.
  if (pp_expand_identifier(text, active_scanner)) return -3;
  ident_hash_elem_t *ihe = lookup_ident(text);
  if (!ihe) {
    yylval->string = scratch_new_string(text);
    return L_IDENTIFIER;
  }
  // A negative token marks a reserved word, whose token number is in the masked bits; other
  // entries are handed on as they are.
  if (ihe->token < 0) {
    int token = ihe->token & IHE_TOKEN_MASK;
    if (token == 0) {
      // "asm" stays reserved; rather than ending the input silently, the
      // compile fails here.
      lexerror("Illegal use of reserved word 'asm'");
      return 0;
    }
    yylval->number = ihe->sem_value;
    return token;
  }
  yylval->ihe = ihe;
  return L_DEFINED_NAME;
}

const char *lpc_strip_underscores(const char *text, size_t length) {
  // One buffer serves every number: a number's text is not kept past its
  // token, so a compile does not hold a copy of each one it reads.
  static std::string digits;
  digits.clear();
  // Underscores go wherever they stand: "1_000" and "1__000_" both give "1000".
  for (size_t i = 0; i < length; i++) {
    if (text[i] != '_') digits.push_back(text[i]);
  }
  return digits.c_str();
}

int lpc_lex_function_param(void *value, const char *text, size_t length) {
  YYSTYPE *yylval = static_cast<YYSTYPE *>(value);
  if (!current_function_context) {
    lexerror("$var illegal outside of function pointer.");
    return 256;
  }
  // A negative count marks an anonymous function, which takes no $N.
  if (current_function_context->num_parameters < 0) {
    yyerror("%s", "$var illegal inside anonymous function pointer.");
    lex_fatal++;
    return 256;
  }
  if (length == 1) return '$';
  if (length - 1 > 4091) {
    lexerror("Line too long");
    return -3;
  }
  // strtoll saturates on overflow, so a number too long for 64 bits still ends up in the range
  // error below.
  int64_t n = std::strtoll(text + 1, nullptr, 10);
  yylval->number = n - 1;
  if (n - 1 < 0) {
    yyerror("%s", "In function parameter $num, num must be >= 1.");
    lex_fatal++;
  } else if (n - 1 > 254) {
    yyerror("%s", "only 255 parameters allowed.");
    lex_fatal++;
  } else if (n - 1 >= current_function_context->num_parameters) {
    // The highest $N seen sets the count: "$3" gives the value 2 and raises a count of 1 to 3, and
    // a later "$2" leaves it at 3. "$255" is the last one accepted.
    current_function_context->num_parameters = (int16_t)n;
  }
  return L_PARAMETER;
}
