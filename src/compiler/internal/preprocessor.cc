/*
 * Carries out directive lines handed over by the scanner and tells it whether to go on, start
 * skipping or stop skipping. pp_on_directive first completes a line whose block comment runs on,
 * joins continued lines and splits off the name; dispatch_directive then runs the matching
 * handler. Open conditionals live on the pp_conds stack, which lpc_lex_emitting consults, while
 * those opened inside skipped text are merely counted in the scanner context. #if expressions go
 * back through the scanner as a pushed buffer, so macros in them expand, and IfEval computes the
 * collected tokens. init_preprocessor must install the handler before directives can arrive.
 */
#include "compiler/internal/preprocessor.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/internal/stralloc.h"
#include "compiler/internal/compiler.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/grammar.autogen.h"
#include "compiler/internal/identifiers.h"
#include "compiler/internal/includes.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/macros.h"
#include "compiler/internal/scratchpad.h"
#include "vm/internal/base/instrs.h"

// The row with the null name ends the table; do_pragma loops until it meets it.
const pragma_t our_pragmas[] = {
    {"strict_types", PRAGMA_STRICT_TYPES}, {"save_types", PRAGMA_SAVE_TYPES},
    {"warnings", PRAGMA_WARNINGS},         {"optimize", PRAGMA_OPTIMIZE},
    {"show_error_context", PRAGMA_ERROR_CONTEXT}, {nullptr, 0},
};

// One entry for each open conditional, innermost last: whether its current branch is live, and
// whether one of its branches was already taken, which bars the later ones.
std::vector<CondState> pp_conds;
// While false, directives are dropped and lpc_lex_emitting reports true whatever pp_conds holds.
bool pp_active = true;

static bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
static bool blank(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the caller's text, so that text must outlive the result. Line feeds are not
// stripped.
std::string_view trim(std::string_view text) {
  auto strip = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && strip(text.front())) text.remove_prefix(1);
  while (!text.empty() && strip(text.back())) text.remove_suffix(1);
  return text;
}

std::string strip_directive_comments(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      out += c;
      i++;
      while (i < text.size()) {
        char d = text[i++];
        out += d;
        // The character after a backslash is copied along with it, so an escaped quote does not
        // end the literal.
        if (d == '\\' && i < text.size()) {
          out += text[i++];
        } else if (d == c) {
          break;
        }
      }
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      break;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      out += ' ';
      if (end == std::string_view::npos) break;
      i = end + 2;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

std::string normalize_filename(const char *name) {
  if (!name) return "/unknown";
  if (name[0] == '/') return name;
  return std::string("/") + name;
}

bool lpc_lex_emitting() {
  if (!pp_active) return true;
  // One dead level anywhere on the stack silences the text, however live the levels inside it are.
  for (const CondState &c : pp_conds) {
    if (!c.active) return false;
  }
  return true;
}

void pp_reset() {
  pp_conds.clear();
  pp_active = true;
  pp_reset_macros();
}

void pp_end_of_input() {
  if (pp_active && !pp_conds.empty()) {
    // Reported once, however many conditionals are still open.
    yyerror("%s", "Missing #endif");
    pp_conds.clear();
  }
}

// ---- Completing a directive line whose block comment runs on ----

// Index of a "/*" left open on the line, or npos.
static size_t open_comment_at(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      i++;
      while (i < text.size() && text[i] != c) i += text[i] == '\\' ? 2 : 1;
      if (i >= text.size()) return std::string_view::npos;
      i++;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      return std::string_view::npos;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) return i;
      i = end + 2;
    } else {
      i++;
    }
  }
  return std::string_view::npos;
}

static void count_line_end() {
  lpc_lex_newline();
}

// Reads a comment body up to "*/"; false when the input ended.
static bool read_comment_body(void *scanner, int &pulled) {
  int prev = 0;
  for (;;) {
    int c = lpc_lex_getc(scanner);
    if (c == 0) return false;
    if (c == '\n') {
      count_line_end();
      // Counts the line ends swallowed by the comment, which pp_on_directive later subtracts to
      // find the directive's first line.
      pulled++;
    } else if (c == '*' && prev == '/') {
      yywarn("%s", "/* found in comment.");
    } else if (c == '/' && prev == '*') {
      return true;
    }
    prev = c;
  }
}

// Returns false when the line is complete as it stands. Otherwise it reads on from the input and
// leaves in out the whole logical line, each block comment it read replaced by a space. It also
// returns true after reporting an end of file, with what was gathered so far.
static bool lpc_lex_complete_directive(std::string_view text, void *scanner, std::string &out,
                                       int &pulled) {
  size_t at = open_comment_at(text);
  if (at == std::string_view::npos) return false;
  // More input can be pulled in only when the line came from a file, that is, with no pushed
  // buffer or an #include on top.
  if (!pushed_kind_stack.empty() && pushed_kind_stack.back() != BUF_INCLUDE) return false;
  out.assign(text.substr(0, at));
  out += ' ';
  pulled = 1;  // the line end the scanner took belongs to the comment
  auto eof = [&]() {
    lexerror("End of file in a comment (opened on a preprocessor directive)");
    return true;
  };
  if (!read_comment_body(scanner, pulled)) return eof();
  char quote = 0;
  bool line_comment = false;
  for (;;) {
    // The line goes on after its comment: it is bound as a directive line
    // read in one piece is.
    if (out.size() > 65535) lpc_lex_fatal("token too large, exceeds YYLMAX");
    int c = lpc_lex_getc(scanner);
    if (c == 0) return eof();
    if (c == '\n') {
      // A backslash before the line end, with or without a carriage return between, carries the
      // directive on. The line feed is kept in out because pp_on_directive counts it and then
      // joins the lines.
      bool continued = !out.empty() && (out.back() == '\\' ||
                                        (out.size() >= 2 && out.back() == '\r' &&
                                         out[out.size() - 2] == '\\'));
      if (continued) {
        out += '\n';
        continue;
      }
      count_line_end();
      return true;
    }
    if (line_comment) {
      out += (char)c;
    } else if (quote) {
      out += (char)c;
      // Takes the next character at once, so that an escaped quote does not close the literal.
      if (c == '\\') {
        int d = lpc_lex_getc(scanner);
        if (d == 0) return eof();
        out += (char)d;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'' || c == '`') {
      quote = (char)c;
      out += (char)c;
    } else if (c == '/' && !out.empty() && out.back() == '/') {
      line_comment = true;
      out += '/';
    } else if (c == '*' && !out.empty() && out.back() == '/') {
      // Overwrites the slash already copied with the space that stands for the comment. That also
      // keeps a slash after the comment from pairing with it.
      out.back() = ' ';
      if (!read_comment_body(scanner, pulled)) return eof();
    } else {
      out += (char)c;
    }
  }
}

// ---- #if expressions ----

namespace {
// Operators of one character stand for themselves. The longer ones get a letter: A for &&, O for
// ||, E for ==, N for !=, L for <=, G for >=, s for << and S for >>.
struct IfTok {
  int tok_op;  // 0: number; else the operator
  int64_t tok_value;
};

// Recursive descent with precedence climbing: conditional handles ?: over binary, which reads its
// operands through unary. The first error is kept and makes run() return 0, so callers must look
// at error() and left_over() before trusting the value.
class IfEval {
 public:
  explicit IfEval(const std::vector<IfTok> &t) : toks_(t) {}
  int64_t run() {
    int64_t v = conditional(0);
    if (!error_.empty()) return 0;
    return v;
  }
  const std::string &error() const { return error_; }
  bool left_over() const { return pos_ < toks_.size(); }

 private:
  // Nesting beyond this depth is refused rather than risking the native stack.
  static constexpr int kMaxDepth = 1000;
  // A reference, so the token vector must outlive the evaluator.
  const std::vector<IfTok> &toks_;
  size_t pos_ = 0;
  std::string error_;

  void record(const char *msg) {
    if (error_.empty()) error_ = msg;
  }
  bool at(int op) const { return pos_ < toks_.size() && toks_[pos_].tok_op == op; }
  // A higher number binds tighter. Tokens that are not binary operators, such as a closing
  // bracket, ? or :, give -1, which makes binary() stop and hand back its value.
  static int precedence(int op) {
    switch (op) {
      case '*': case '/': case '%': return 10;
      case '+': case '-': return 9;
      case 's': case 'S': return 8;
      case '<': case '>': case 'L': case 'G': return 7;
      case 'E': case 'N': return 6;
      case '&': return 5;
      case '^': return 4;
      case '|': return 3;
      case 'A': return 2;
      case 'O': return 1;
    }
    return -1;
  }
  int64_t apply(int op, int64_t a, int64_t b) {
    // Sums, products and left shifts are done unsigned so that overflow wraps instead of being
    // undefined.
    uint64_t ua = (uint64_t)a, ub = (uint64_t)b;
    switch (op) {
      case '*': return (int64_t)(ua * ub);
      case '+': return (int64_t)(ua + ub);
      case '-': return (int64_t)(ua - ub);
      case '/':
        if (b == 0) { record("division by 0 in #if"); return 0; }
        // Handled apart because the smallest int64_t divided by -1 does not fit and can trap. The
        // unsigned negation wraps back to the same value.
        if (b == -1) return (int64_t)(0 - ua);
        return a / b;
      case '%':
        if (b == 0) { record("modulo by 0 in #if"); return 0; }
        if (b == -1) return 0;
        return a % b;
      // The count is masked to 0..63, as a larger one is undefined in C++: 1 << 65 shifts by 1 and
      // gives 2.
      case 's': return (int64_t)(ua << (ub & 63));
      case 'S': return a >> (ub & 63);
      case '<': return a < b;
      case '>': return a > b;
      case 'L': return a <= b;
      case 'G': return a >= b;
      case 'E': return a == b;
      case 'N': return a != b;
      case '&': return a & b;
      case '^': return a ^ b;
      case '|': return a | b;
      case 'A': return a && b;
      case 'O': return a || b;
    }
    return 0;
  }
  int64_t conditional(int depth) {
    if (depth > kMaxDepth) {
      record("Condition too complex");
      // Jumping to the end of the tokens makes the callers up the stack stop quickly.
      pos_ = toks_.size();
      return 0;
    }
    int64_t c = binary(0, depth);
    if (!at('?')) return c;
    pos_++;
    int64_t t = conditional(depth + 1);
    if (!at(':')) {
      record("'?' without ':' in #if");
      return 0;
    }
    pos_++;
    // The part after the colon is again a full conditional, so a ? b : c ? d : e groups to the
    // right.
    int64_t f = conditional(depth + 1);
    return c ? t : f;
  }
  int64_t binary(int min_prec, int depth) {
    int64_t left = unary(depth);
    for (;;) {
      if (pos_ >= toks_.size()) return left;
      int op = toks_[pos_].tok_op;
      int p = precedence(op);
      if (toks_[pos_].tok_op == 0 || p < 0 || p < min_prec) return left;
      pos_++;
      // Asking for p + 1 makes equal operators group to the left. In 10 - 3 - 2 the inner call
      // returns 3 at the second minus, as 9 is below 10, so left becomes 7 and then 5. In 2 + 3 *
      // 4 the inner call accepts *, returns 12, and the sum is 14.
      int64_t right = binary(p + 1, depth + 1);
      left = apply(op, left, right);
    }
  }
  int64_t unary(int depth) {
    if (depth > kMaxDepth) {
      record("Condition too complex");
      pos_ = toks_.size();
      return 0;
    }
    if (pos_ >= toks_.size()) return 0;
    IfTok t = toks_[pos_++];
    switch (t.tok_op) {
      case 0: return t.tok_value;
      case '(': {
        int64_t v = conditional(depth + 1);
        if (!at(')')) {
          record("bracket not paired in #if");
          return 0;
        }
        pos_++;
        return v;
      }
      case '!': return !unary(depth + 1);
      // Negated unsigned, so the smallest int64_t wraps to itself.
      case '-': return (int64_t)(0 - (uint64_t)unary(depth + 1));
      case '+': return unary(depth + 1);
      case '~': return ~unary(depth + 1);
    }
    return 0;
  }
};
}  // namespace

// Yields text for the two token kinds that carry a name and an empty string for the rest. The
// caller treats an empty name as not defined.
static std::string ifexpr_token_name(int token, const YYSTYPE &v) {
  if (token == L_IDENTIFIER && v.string) return std::string(v.string->data, v.string->size);
  if (token == L_DEFINED_NAME && v.ihe) return v.ihe->name;
  return "";
}

static bool efun_named(const std::string &name) {
  for (int i = 0; i < NUM_PREDEFS; i++) {
    if (predefs[i].word && name == predefs[i].word) return true;
  }
  return false;
}

// Pushes the text as a scanner buffer and reads it back token by token, so numbers and macros are
// handled as in ordinary code. The tokens are gathered first and then evaluated by IfEval. After a
// reported evaluation error the result is 0, so the branch counts as false.
int64_t lpc_lex_eval_if_expr(std::string_view expression, void *scanner) {
  std::string_view x = trim(expression);
  std::vector<IfTok> toks;
  // Remembered so that the clean-up loop removes just the buffers pushed since, including one left
  // behind when the token loop stops early.
  size_t depth_before = pushed_kind_stack.size();
  if (!x.empty()) {
    // The two extra bytes hold the pair of NULs that ends a flex buffer scanned in place.
    char *copy = scratch_raw_allocate(x.size() + 2, 1);
    std::memcpy(copy, x.data(), x.size());
    copy[x.size()] = copy[x.size() + 1] = '\0';
    lpc_lex_push_prepared_buffer(copy, x.size() + 2, BUF_IF_EXPR, scanner);
    compiler_context_t *ctx = lpc_lex_context(scanner);
    bool more = true;
    while (more) {
      YYSTYPE v{};
      int t = lpc_lex_nested_token(scanner, &v);
      if (t <= 0 || t == -2) break;
      switch (t) {
        case L_NUMBER: toks.push_back({0, v.number}); break;
        case L_REAL:
          lexerror("floating point constants are not allowed in #if");
          toks.push_back({0, 0});
          break;
        case L_LAND: toks.push_back({'A', 0}); break;
        case L_LOR: toks.push_back({'O', 0}); break;
        case L_SHIFT: toks.push_back({v.number == F_LSH ? 's' : 'S', 0}); break;
        case L_EQ_NE: toks.push_back({v.number == F_EQ ? 'E' : 'N', 0}); break;
        case L_ORDER:
          // A plain < arrives as its own character, so this token stands for <=, >= or >.
          toks.push_back({v.number == F_LE ? 'L' : v.number == F_GE ? 'G' : '>', 0});
          break;
        default:
          // The bound keeps large token numbers away from strchr, which converts its argument to
          // char and could match by accident. Zero, which would match the terminator, has already
          // ended the loop.
          if (t < 256 && std::strchr("!%&()*+-/:<>?^|~", t)) {
            toks.push_back({t, 0});
            break;
          }
          std::string n = ifexpr_token_name(t, v);
          if (n != "defined" && n != "efun_defined") {
            // A name that is still a name after macro expansion counts as 0, as in C.
            toks.push_back({0, 0});
            break;
          }
          // Must be set before the operand is read: otherwise a defined macro would be replaced by
          // its body and its name never seen. It is cleared on both ways out.
          ctx->suppress_expansion = true;
          YYSTYPE w{};
          int u = lpc_lex_nested_token(scanner, &w);
          bool paren = u == '(';
          if (paren) {
            w = YYSTYPE{};
            u = lpc_lex_nested_token(scanner, &w);
          }
          if (u <= 0) {
            ctx->suppress_expansion = false;
            toks.push_back({0, 0});
            more = false;
            break;
          }
          std::string m = ifexpr_token_name(u, w);
          // defined also finds predefined macros; efun_defined searches the efun table instead.
          bool result = !m.empty() && (n == "defined" ? pp_find_macro(m) != nullptr : efun_named(m));
          if (paren) {
            YYSTYPE z{};
            int close = lpc_lex_nested_token(scanner, &z);
            if (close > 0 && close != ')') lexerror("bracket not paired in #if");
            if (close <= 0) more = false;
          }
          ctx->suppress_expansion = false;
          toks.push_back({0, result ? 1 : 0});
      }
    }
    while (pushed_kind_stack.size() > depth_before && pushed_kind_stack.back() == BUF_IF_EXPR) {
      lpc_lex_pop_pushed_buffer(scanner);
    }
  }
  IfEval eval(toks);
  int64_t v = eval.run();
  if (!eval.error().empty()) {
    lexerror(eval.error().c_str());
    return 0;
  }
  // Tokens remain when no operator joins them: in 1 2 the evaluator stops at the second number,
  // and the condition is refused.
  if (eval.left_over()) {
    lexerror("Condition too complex");
    return 0;
  }
  return v;
}

// ---- Directives ----

static void do_conditional(const std::string &name, std::string_view operand, void *scanner) {
  bool e = lpc_lex_emitting();
  if (name == "ifdef" || name == "ifndef") {
    // In dead text the operand is not looked at, but a level is still pushed so that the matching
    // #endif has something to pop.
    if (!e) {
      pp_conds.push_back({false, false});
      return;
    }
    bool f = pp_find_macro(trim(strip_directive_comments(operand))) != nullptr;
    if (name == "ifndef") f = !f;
    pp_conds.push_back({f, f});
  } else if (name == "if") {
    if (!e) {
      pp_conds.push_back({false, false});
      return;
    }
    std::string x(trim(strip_directive_comments(operand)));
    if (x.empty()) {
      lexerror("missing expression in #if");
      return;
    }
    bool v = lpc_lex_eval_if_expr(x, scanner) != 0;
    pp_conds.push_back({v, v});
  } else if (name == "elif") {
    if (pp_conds.empty()) {
      lexerror("unexpected #elif");
      return;
    }
    // Popped first, so that lpc_lex_emitting() below judges the enclosing levels alone.
    CondState c = pp_conds.back();
    pp_conds.pop_back();
    // The expression is evaluated only if no earlier branch was taken. For #if 0, #elif 1, #elif 1
    // the entry goes from false/false to true/true to false/true, and the last condition is not
    // computed.
    if (!c.any_taken && lpc_lex_emitting()) {
      std::string x(trim(strip_directive_comments(operand)));
      if (x.empty()) {
        lexerror("missing expression in #elif");
        return;
      }
      bool v = lpc_lex_eval_if_expr(x, scanner) != 0;
      pp_conds.push_back({v, v});
    } else {
      pp_conds.push_back({false, c.any_taken});
    }
  } else if (name == "else") {
    if (pp_conds.empty()) {
      lexerror("unexpected #else");
      return;
    }
    CondState c = pp_conds.back();
    pp_conds.pop_back();
    // Marking the level as taken, live or not, shuts out a later #elif.
    pp_conds.push_back({lpc_lex_emitting() && !c.any_taken, true});
  } else if (pp_conds.empty()) {
    lexerror("unexpected #endif");
  } else {
    pp_conds.pop_back();
  }
}

static void do_define(std::string_view operand) {
  std::string t = strip_directive_comments(operand);
  size_t i = 0;
  while (i < t.size() && blank(t[i])) i++;
  size_t s = i;
  while (i < t.size() && is_name_char(t[i])) i++;
  std::string name = t.substr(s, i - s);
  if (name.empty()) {
    lexerror("#define: missing name");
    return;
  }
  // Checked before the rest is parsed, so a predefined name is refused whatever follows it.
  const PpMacro *found = pp_find_macro(name);
  if (found && found->is_predefined) {
    lexerror("Illegal to redefine a predefined value.");
    return;
  }
  PpMacro m;
  // The bracket must touch the name: #define A (1) is object-like with body (1), while #define
  // A(x) takes a parameter.
  if (i < t.size() && t[i] == '(') {
    m.is_function_like = true;
    size_t p = i + 1;
    for (;;) {
      if (p >= t.size()) break;
      if (t[p] == ')') {
        p++;
        break;
      }
      size_t start = p;
      while (p < t.size() && blank(t[p])) p++;
      size_t n = p;
      while (p < t.size() && is_name_char(t[p])) p++;
      if (p > n) m.params.push_back(t.substr(n, p - n));
      while (p < t.size() && blank(t[p])) p++;
      if (p < t.size() && t[p] == ',') p++;
      // Nothing was consumed, so the character is no blank, name or comma. In F(a+b) the first
      // round takes a and the second stops at +. Without this test the loop would not end.
      if (p == start) {
        lexerror("#define: malformed macro parameter list");
        return;
      }
    }
    i = p;
  }
  while (i < t.size() && blank(t[i])) i++;
  m.body = std::string(trim(std::string_view(t).substr(i)));
  // ## joins the tokens on its two sides, so the body may neither begin nor end with it.
  if (m.body.size() >= 2 && m.body.compare(0, 2, "##") == 0) {
    lexerror("'##' cannot appear at start of macro body");
    return;
  }
  if (m.body.size() >= 2 && m.body.compare(m.body.size() - 2, 2, "##") == 0) {
    lexerror("'##' cannot appear at end of macro body");
    return;
  }
  // Redefining with the same body passes in silence. Otherwise the note on the old place is queued
  // before the warning, and the new definition still takes effect below.
  if (const PpMacro *old = pp_find_local_macro(name); old && old->body != m.body) {
    if (!old->def_file.empty()) {
      g_compile.pending_notes.push_back("previous definition of '" + name + "' was at /" +
                                        old->def_file + ":" + std::to_string(old->def_line));
    }
    yywarn("Macro '%s' redefined", name.c_str());
  }
  m.def_file = current_file ? current_file : "";
  // The directive's first line, not the current one, which may already be several continued lines
  // further on.
  m.def_line = g_compile.directive_start_line;
  pp_set_macro(name, std::move(m));
}

static void do_pragma(std::string_view operand) {
  std::string p(trim(strip_directive_comments(operand)));
  while (!p.empty() && std::isspace((unsigned char)p.back())) p.pop_back();
  bool off = p.compare(0, 3, "no_") == 0;
  if (off) p.erase(0, 3);
  for (const pragma_t *row = our_pragmas; row->name; row++) {
    if (p == row->name) {
      if (off) {
        pragmas &= ~row->value;
      } else {
        pragmas |= row->value;
      }
      return;
    }
  }
  yywarn("%s", "Unknown #pragma, ignored.");
}

static void do_line(std::string_view operand) {
  size_t i = 0;
  while (i < operand.size() && std::isspace((unsigned char)operand[i])) i++;
  if (i >= operand.size() || !std::isdigit((unsigned char)operand[i])) return;
  long n = 0;
  while (i < operand.size() && std::isdigit((unsigned char)operand[i])) {
    // Further digits are dropped once n reaches 100000000, so the largest result is 999999999,
    // which fits an int.
    if (n < 100000000) n = n * 10 + (operand[i] - '0');
    i++;
  }
  // For a directive read from a file the scanner has already counted its line end, so n becomes
  // the number of the line that follows.
  lpc_lex_current_line_ref() = (int)n;
  while (i < operand.size() && std::isspace((unsigned char)operand[i])) i++;
  if (i >= operand.size() || operand[i] != '"') return;
  size_t close = operand.find('"', i + 1);
  if (close == std::string_view::npos) return;
  // Only a label for diagnostics and __FILE__: never opened.
  std::string label(operand.substr(i + 1, close - i - 1));
  std::string name = normalize_filename(label.c_str());
  // The new name was built from the operand, so the old shared string can be released before it is
  // replaced.
  if (current_file) free_string(current_file);
  current_file = make_shared_string(name.c_str());
}

static void dispatch_directive(const std::string &name, std::string_view operand, void *scanner) {
  if (name == "if" || name == "ifdef" || name == "ifndef" || name == "elif" || name == "else" ||
      name == "endif") {
    do_conditional(name, operand, scanner);
    return;
  }
  if (name.empty() || name == "breakpoint") return;
  if (name == "line") {
    do_line(operand);
    return;
  }
  // Conditionals are dispatched before this test because they must keep pp_conds in step even in
  // dead text.
  if (!lpc_lex_emitting()) return;
  if (name == "define") {
    do_define(operand);
  } else if (name == "undef") {
    std::string n(trim(strip_directive_comments(operand)));
    const PpMacro *m = pp_find_macro(n);
    if (m && m->is_predefined) {
      lexerror("Illegal to #undef a predefined value.");
    } else {
      pp_remove_macro(n);
    }
  } else if (name == "include") {
    lpc_lex_handle_include(operand, scanner);
  } else if (name == "pragma") {
    do_pragma(operand);
  } else if (name == "error") {
    lexerror(("#error " + std::string(trim(operand))).c_str());
  } else if (name == "warn") {
    yywarn("%s", ("#warn " + std::string(trim(operand))).c_str());
  } else if (name == "echo") {
    std::fprintf(stderr, "%s\n", std::string(trim(operand)).c_str());
  } else {
    lexerror(("Unknown preprocessor directive: #" + name).c_str());
  }
}

// Returns 0 to carry on in the present mode, 1 to start skipping and 2 to resume normal scanning.
// raw is the directive's text, which may still hold continued lines and an open comment.
int pp_on_directive(const char *raw, size_t length, void *scanner, bool skipping) {
  std::string completed;
  int pulled = 0;
  std::string_view text(raw, length);
  // text now points into completed, which is therefore declared outside the condition and lives to
  // the end of the call.
  if (lpc_lex_complete_directive(text, scanner, completed, pulled)) text = completed;
  int line = lpc_lex_current_line_ref();
  int continuations = 0;
  for (char c : text) {
    if (c == '\n') {
      total_lines++;
      continuations++;
    }
  }
  // The scanner has taken the directive's line end when it came from a file.
  bool took_line_end = pushed_kind_stack.empty() || pushed_kind_stack.back() == BUF_INCLUDE;
  int start_line = line - pulled - continuations - (took_line_end ? 1 : 0);
  if (std::memchr(text.data(), '\0', text.size())) {
    g_compile.directive_start_line = start_line;
    lexerror("Illegal embedded NUL byte (0x00) in preprocessor directive");
    g_compile.directive_start_line = 0;
    return 0;
  }
  if (!pp_active) return 0;
  std::string joined;
  // A continuation is removed without leaving a space, so a word split by a backslash and line end
  // becomes whole again.
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      i++;
    } else if (text[i] == '\\' && i + 2 < text.size() && text[i + 1] == '\r' &&
               text[i + 2] == '\n') {
      i += 2;
    } else {
      joined += text[i];
    }
  }
  size_t i = 0;
  while (i < joined.size() && blank(joined[i])) i++;
  if (i < joined.size() && joined[i] == '#') i++;
  while (i < joined.size() && blank(joined[i])) i++;
  size_t s = i;
  while (i < joined.size() && is_name_char(joined[i])) i++;
  std::string name = joined.substr(s, i - s);
  while (i < joined.size() && blank(joined[i])) i++;
  std::string_view operand = std::string_view(joined).substr(i);
  while (!operand.empty() && (operand.back() == '\r' || operand.back() == '\n')) {
    operand.remove_suffix(1);
  }
  compiler_context_t *ctx = lpc_lex_context(scanner);
  if (skipping) {
    bool closing = name == "endif" || name == "else" || name == "elif";
    if (name == "if" || name == "ifdef" || name == "ifndef") {
      // Conditionals opened inside skipped text are counted here and not pushed on pp_conds. Until
      // the count is back to 0, an #else, #elif or #endif belongs to one of them and is passed
      // over.
      ctx->skip_depth++;
      return 0;
    }
    if (!closing) return 0;
    if (ctx->skip_depth > 0) {
      if (name == "endif") ctx->skip_depth--;
      return 0;
    }
    // Set for the time the handler runs, so that what it reports or records carries the
    // directive's first line, then put back to 0.
    g_compile.directive_start_line = start_line;
    do_conditional(name, operand, scanner);
    g_compile.directive_start_line = 0;
    // An #else or #elif that is not taken leaves the text dead, so skipping goes on; so does an
    // #endif inside a dead outer level.
    return lpc_lex_emitting() ? 2 : 0;
  }
  g_compile.directive_start_line = start_line;
  dispatch_directive(name, operand, scanner);
  g_compile.directive_start_line = 0;
  if (pp_active && !lpc_lex_emitting()) {
    // The count starts afresh with each skipped stretch; the conditional that began it is on
    // pp_conds.
    ctx->skip_depth = 0;
    return 1;
  }
  return 0;
}

void init_preprocessor() { lpc_directive_handler = pp_on_directive; }
