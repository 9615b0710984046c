// The scanner's side of a compile: the scanner's extra state, the stack of
// input buffers with their kinds, line bookkeeping, function-pointer
// contexts, and reading the main source file into a prepared buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct parse_node_t;
struct source_stream_t;

// Start conditions of the scanner (values fixed by the scanner description).
enum lex_state_t { LEX_MAIN = 0, LEX_CHAR, LEX_CHAR_CLOSE, LEX_COMMENT, LEX_STRING, LEX_TEMPLATE,
                   LEX_TERMINATOR, LEX_SKIP };

// Kinds of pushed buffers.
enum buffer_kind_t : uint8_t { BUF_TEXT = 0, BUF_MACRO = 1, BUF_INCLUDE = 2, BUF_IF_EXPR = 3 };

constexpr int MAX_TEMPLATE_NESTING = 15;
constexpr size_t MAX_STRING_LITERAL = 4096;
constexpr int MAX_FUNCTION_CONTEXTS = 10;

// The scanner's extra state, one per compile, zeroed at its start.
struct compiler_context_t {
  int template_nesting;          // templates whose substitution is open
  int template_brace_depth[16];  // unmatched '{' per open template (slot 0 unused)
  bool template_is_continuation; // segment follows a closed substitution
  std::string *str_accum;        // bytes of the literal being scanned
  std::string *heredoc_terminator;
  bool heredoc_is_array;
  int skip_depth;
  int token_start_column;        // 0-based column of the current token
  bool is_char_literal;
  bool is_template;
  bool suppress_expansion;
  // The run of pieces the last piece of comment, skipped text or blanks
  // before a directive belongs to.
  const char *run_end;           // one past that piece
  int run_kind;                  // its lex_run_t
  int64_t run_length;
};

// One open function-pointer context ("(:" or an anonymous function body).
struct function_context_t {
  parse_node_t *values_list;  // values the pointer captures
  int16_t bindable;           // 0, or FP_NOT_BINDABLE once it uses the object
  int16_t num_parameters;     // highest $N used; -1 in an anonymous function
  int16_t num_locals;         // enclosing locals used inside
  function_context_t *parent;
};

extern function_context_t function_context_stack[MAX_FUNCTION_CONTEXTS];
extern int last_function_context;
extern function_context_t *current_function_context;
extern int failed_function_context_pushes;
// The outermost context record; its num_parameters is -1 outside "(:".
extern function_context_t function_context;

// One open include level: the includer's state while the include is read.
struct IncState {
  int saved_line;            // includer's file line when the include began (one past the #include)
  const char *saved_file;    // includer's current_file; the reference lives here meanwhile
  int saved_file_id;
};
constexpr size_t MAX_INCLUDE_DEPTH = 32;
extern std::vector<IncState> inc_stack;  // innermost last

// Scanner file and line state of the compile in progress.
extern const char *current_file;  // shared string: file being scanned
extern int current_file_id;
extern int current_line_base;     // added to the file line for merged lines
extern int current_line_saved;
extern int total_lines;           // lines scanned in this load
extern int lex_fatal;             // fatal scanner errors of this compile
extern int lpc_lex_line_fallback;
extern void *active_scanner;      // the scanner of the compile, or null
extern int pragmas;               // PRAGMA_* bits
extern std::vector<uint8_t> pushed_kind_stack;
extern std::vector<int> include_buffer_indices;

enum pragma_bits_t {
  PRAGMA_STRICT_TYPES = 0x01,
  PRAGMA_WARNINGS = 0x02,
  PRAGMA_SAVE_TYPES = 0x04,
  PRAGMA_OPTIMIZE = 0x10,
  PRAGMA_ERROR_CONTEXT = 0x20,
  PRAGMA_DEFAULT = 0x36,
};

// Buffer stack.
void lpc_lex_push_prepared_buffer(char *base, size_t size, int kind, void *scanner);
// Pushes a source file read in pieces; the buffer owns the stream.
void lpc_lex_push_stream(source_stream_t *stream, int kind, void *scanner);
// Pushes a copy of text that its buffer owns: the copy is freed when the
// scanner leaves the buffer, not kept to the end of the compile.
void lpc_lex_push_text(std::string_view text, int kind, void *scanner);
void lpc_lex_pop_pushed_buffer(void *scanner);
// Ends the innermost include level whose buffer ended at ending_line: its
// lines go to the file table and the includer's file and numbering resume.
void lpc_lex_end_include(int ending_line);
int lpc_lex_pop_splice_if_any(void *scanner);
void lpc_lex_teardown_active();
int lpc_lex_getc(void *scanner);
int &lpc_lex_current_line_ref();
int innermost_real_buffer_index(void *scanner);
// The running line: current_line_base + the current file line.
int current_running_line();
// The source line around the read position of the innermost file buffer:
// the whole line, or of a line longer than max_bytes a window of at most
// that many bytes around the caret column (from 1; 0 when unknown).
struct source_snippet_t {
  std::string text;
  size_t from = 0;    // bytes of the line before the window
  bool more = false;  // the line runs on after the window
};
source_snippet_t lpc_lex_current_snippet(int caret_column, size_t max_bytes);
// The text of the top buffer, whatever its kind, and the scanner's live read
// position in it with the character set aside there (a NUL stands at the
// position while the scanner holds it); false without a scanner, buffer,
// text or position.
bool lpc_lex_top_buffer_view(const char **start, const char **end, const char **pos, char *held);
// The start of the line that holds pos in the text from start: after the
// last line feed or NUL before pos, found by memrchr.
const char *lpc_lex_line_start(const char *start, const char *pos);

void lpc_lex_newline();
// A compile error that also counts as a fatal scanner error.
void lexerror(const char *message);
void push_function_context();
void pop_function_context();

// Text copied into scratch memory with a final newline and two NULs.
std::pair<char *, size_t> scratch_prepare_text(const char *text, size_t length);
// Starts the compile's scan of a prepared text, or of a source file read in
// pieces when stream is given (text and length are then its first window).
void start_new_file_prepared(char *text, size_t length, void *scanner,
                             source_stream_t *stream = nullptr);
void end_new_file();

// Scanner object (generated).
int lpc_lex_init(compiler_context_t *ctx, void **scanner);
void lpc_lex_destroy(void *scanner);
// Reads the next token; value and location point at the parser's YYSTYPE/YYLTYPE.
int lpc_lex_next(void *value, void *location, void *scanner);

compiler_context_t *lpc_lex_context(void *scanner);
// Makes the prepared text the scanner's only buffer (line 1, column 0); the
// buffer owns stream, when given, of which the text is the first window.
void lpc_lex_set_source(char *text, size_t length, void *scanner, source_stream_t *stream = nullptr);

// Directive lines are handed here; the result tells the scanner to start
// (1) or stop (2) skipping; they go to the preprocessor unless a handler is
// installed in lpc_directive_handler (tests install their own).
int lpc_lex_on_directive(const char *text, size_t length, void *scanner, bool skipping);
using directive_handler_t = int (*)(const char *text, size_t length, void *scanner, bool skipping);
extern directive_handler_t lpc_directive_handler;

// Helpers of the scanner rules.
// Resolves the identifier in text: a reserved word's token, L_DEFINED_NAME
// or L_IDENTIFIER with the value set in yylval.
int lpc_lex_resolve_identifier(void *yylval, const char *text);
// The digits of a number's text without its '_': valid until the next call.
const char *lpc_strip_underscores(const char *text, size_t length);
int lpc_lex_function_param(void *yylval, const char *text, size_t length);
