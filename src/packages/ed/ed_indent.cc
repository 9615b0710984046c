// The I command: re-indents the whole buffer as LPC.  Each line is scanned
// with a small lexer into a few token kinds; an operator-precedence parser
// keeps a stack of pending tokens, each with the indentation column in force
// after it, and the first token of a line decides where that line starts.
// One pass over the buffer, constant work per character.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "packages/ed/ed_internal.h"

namespace {

enum token_t : int {
  TK_SEMICOLON,
  TK_OPEN_BRACE,
  TK_CLOSE_BRACE,
  TK_KEYWORD_OPEN,   // "(" right after if, for, foreach, while, do
  TK_KEYWORD_CLOSE,  // its ")", pushed above it
  TK_OPEN,           // other "(" and "["
  TK_OPEN_LITERAL,   // "({", "([", "(:"
  TK_CLOSE,          // ")", "]", "})", ":)", "])"
  TK_TERM,
  TK_ELSE,
  TK_IF,
  TK_FOR,
  TK_WHILE,
  TK_DO,
  TK_BOTTOM,
};

// Precedence of a token on top of the stack (f) and of an incoming one (g).
const int f_prec[] = {7, 1, 7, 1, 2, 1, 1, 6, 4, 2, 6, 7, 7, 2, 0};
const int g_prec[] = {2, 2, 1, 7, 1, 5, 5, 1, 3, 6, 2, 2, 2, 2, 0};

constexpr int STACK_SIZE = 1024;

struct indenter_t {
  ed_buffer_s *ed;
  int sw;
  // The stack grows down from the bottom mark at STACK_SIZE - 1; sp is the
  // top.  col[i]: the indentation in force after tok[i].
  int tok[STACK_SIZE];
  int col[STACK_SIZE];
  int sp = STACK_SIZE - 1;
  char quote = 0;  // quote of a literal continued on the next line
  bool in_ppcontrol = false;
  int in_comment = 0;  // 1 block comment, 2 line comment
  bool in_mblock = false;
  std::string last_term;  // terminator of the text block
  bool after_keyword_t = false;
  int shi = 0;  // column shift applied to the current line
  int lineno = 0;
  int errs = 0;

  // The line being scanned: a working copy, written back when shifted
  // unless the line was too long to copy whole.
  std::string work;
  size_t pos = 0;
  bool pending = false;  // re-indenting of this line still to do
  bool dirty = false;
  bool too_long = false;

  int top() const { return tok[sp]; }
  int below(int k) const { return sp + k < STACK_SIZE ? tok[sp + k] : TK_BOTTOM; }

  // Re-indents the working copy by `by` columns.
  void shift(int by) {
    shi = by;
    size_t ws = 0;
    while (ws < work.size() && (work[ws] == ' ' || work[ws] == '\t')) ws++;
    if (ws == work.size()) return;
    int width = ed_indent_width(work.c_str());
    int new_width = width + by < 0 ? 0 : width + by;
    if (new_width > ED_MAXLINE || static_cast<size_t>(new_width) + work.size() - ws >= ED_MAXLINE + 1) {
      ed_sendf(ed, "Result of shift would be too long, line %d\n", lineno);
      errs++;
      return;
    }
    if (new_width == width && ws == static_cast<size_t>(width)) return;
    work.replace(0, ws, static_cast<size_t>(new_width), ' ');
    // pos stays on the same character (or the start of the line).
    long moved = static_cast<long>(pos) + new_width - static_cast<long>(ws);
    pos = moved < 0 ? 0 : static_cast<size_t>(moved);
    dirty = true;
  }
  void shift_to(int column) {
    pending = false;
    shift(column - ed_indent_width(work.c_str()));
  }

  bool push(int token, int column) {
    if (sp == 0) {
      ed_sendf(ed, "Nesting too deep in line %d\n", lineno);
      errs++;
      return false;
    }
    sp--;
    tok[sp] = token;
    col[sp] = column;
    after_keyword_t = token == TK_IF || token == TK_FOR || token == TK_WHILE || token == TK_DO;
    return true;
  }

  // The parser step for one token; case_label marks "case" and "default".
  bool token(int t, bool case_label = false) {
    for (;;) {
      if (top() == TK_KEYWORD_OPEN && t == TK_CLOSE) {
        int c = col[sp] - sw / 2;
        if (pending) shift_to(c);
        return push(TK_KEYWORD_CLOSE, c + sw);
      }
      if (g_prec[t] < f_prec[top()]) {
        int popped;
        do {
          popped = tok[sp];
          sp++;
        } while (sp < STACK_SIZE - 1 && f_prec[tok[sp]] >= g_prec[popped]);
        continue;
      }
      int i = col[sp];
      int line_col = i, push_col = i;
      switch (t) {
        case TK_OPEN_BRACE:
          if (top() == TK_KEYWORD_CLOSE || top() == TK_ELSE || top() == TK_DO) {
            line_col = i - sw;
          } else {
            push_col = i + sw;
          }
          break;
        case TK_CLOSE_BRACE:
          line_col = push_col = i - sw;
          break;
        case TK_IF:
          if (top() == TK_ELSE) line_col = push_col = i - sw;
          break;
        case TK_CLOSE:
          line_col = push_col = i - sw / 2;
          break;
        default:
          break;
      }
      if (pending) shift_to(case_label && top() == TK_OPEN_BRACE ? line_col - sw : line_col);
      switch (t) {
        case TK_ELSE:
        case TK_DO:
          push_col += sw;
          break;
        case TK_KEYWORD_OPEN:
        case TK_OPEN:
        case TK_OPEN_LITERAL:
          push_col += sw / 2;
          break;
        case TK_SEMICOLON:
          if (top() == TK_KEYWORD_CLOSE || top() == TK_ELSE) push_col -= sw;
          break;
        default:
          break;
      }
      return push(t, push_col);
    }
  }

  // "])" closes an array or mapping literal only when one is open here.
  bool closes_literal() const {
    if (top() == TK_OPEN_LITERAL) return true;
    if (top() != TK_BOTTOM && below(1) == TK_OPEN_LITERAL) return true;
    return below(1) == TK_KEYWORD_CLOSE && below(2) == TK_OPEN_LITERAL;
  }

  // Visual column of work[0..end) with tabs to multiples of 8, starting at
  // column `start`.
  int column_of(size_t from, size_t end, int start) const {
    int c = start;
    for (size_t k = from; k < end; k++) c = work[k] == '\t' ? (c / 8 + 1) * 8 : c + 1;
    return c;
  }

  void comment_starts() {
    if (pending) {
      shift_to(col[sp]);
    } else {
      size_t ws = 0;
      while (ws < pos && (work[ws] == ' ' || work[ws] == '\t')) ws++;
      int has = column_of(0, pos, 0);
      int would = column_of(ws, pos, col[sp]);
      shi = would - has;
    }
  }

  // Scans the working copy from pos; false when an error stops the run.
  bool scan() {
    for (;;) {
      const size_t n = work.size();  // a shift changes it
      if (in_comment == 1) {
        size_t end = work.find("*/", pos);
        if (end == std::string::npos) return true;
        pos = end + 2;
        in_comment = 0;
        continue;
      }
      if (in_comment == 2) {
        in_comment = 0;
        return true;
      }
      if (quote) {
        while (pos < n && work[pos] != quote) {
          if (work[pos] == '\\') {
            if (pos + 1 == n) return true;  // continues on the next line
            pos++;
          }
          pos++;
        }
        if (pos >= n) {
          ed_sendf(ed, "Unterminated string in line %d\n", lineno);
          errs++;
          return false;
        }
        pos++;
        quote = 0;
        if (!token(TK_TERM)) return false;
        continue;
      }
      while (pos < n && (work[pos] == ' ' || work[pos] == '\t')) pos++;
      if (pos >= n) return true;
      char c = work[pos];
      char c1 = pos + 1 < n ? work[pos + 1] : '\0';
      char c2 = pos + 2 < n ? work[pos + 2] : '\0';
      if (c == '"' || c == '\'') {
        quote = c;
        pos++;
        continue;
      }
      if (c == '/' && (c1 == '*' || c1 == '/')) {
        comment_starts();
        in_comment = c1 == '*' ? 1 : 2;
        pos += 2;
        continue;
      }
      if (c == '@') {
        size_t k = pos + 1;
        if (k < n && work[k] == '@') k++;
        size_t id = k;
        while (k < n && (std::isalnum(static_cast<unsigned char>(work[k])) || work[k] == '_')) k++;
        if (k > id && !std::isdigit(static_cast<unsigned char>(work[id]))) {
          if (!token(TK_TERM)) return false;
          in_mblock = true;
          last_term = work.substr(id, k - id);
          pos = n;
          return true;
        }
      }
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        size_t k = pos;
        while (k < n && (std::isalnum(static_cast<unsigned char>(work[k])) || work[k] == '_')) k++;
        std::string word = work.substr(pos, k - pos);
        pos = k;
        int t = TK_TERM;
        if (word == "if") {
          t = TK_IF;
        } else if (word == "else") {
          t = TK_ELSE;
        } else if (word == "for" || word == "foreach") {
          t = TK_FOR;
        } else if (word == "while") {
          t = TK_WHILE;
        } else if (word == "do") {
          t = TK_DO;
        }
        if (!token(t, word == "case" || word == "default")) return false;
        continue;
      }
      int t = TK_TERM;
      size_t len = 1;
      switch (c) {
        case ';': t = TK_SEMICOLON; break;
        case '{': t = TK_OPEN_BRACE; break;
        case '}':
          if (c1 == ')') {
            t = TK_CLOSE;
            len = 2;
          } else {
            t = TK_CLOSE_BRACE;
          }
          break;
        case '(':
          if (c1 == '{' || c1 == '[' || (c1 == ':' && c2 != ':')) {
            t = TK_OPEN_LITERAL;
            len = 2;
          } else {
            t = after_keyword_t ? TK_KEYWORD_OPEN : TK_OPEN;
          }
          break;
        case '[': t = TK_OPEN; break;
        case ')': t = TK_CLOSE; break;
        case ':':
          if (c1 == ')') {
            t = TK_CLOSE;
            len = 2;
          }
          break;
        case ']':
          t = TK_CLOSE;
          if (c1 == ')' && closes_literal()) len = 2;
          break;
        default: break;
      }
      pos += len;
      if (!token(t)) return false;
    }
  }

  // A preprocessor line continues when it ends in an unescaped backslash.
  static bool continues(const std::string &s) {
    for (size_t i = 0; i < s.size(); i++) {
      if (s[i] == '\\') {
        if (i + 1 == s.size()) return true;
        i++;
      }
    }
    return false;
  }

  // One line; false when an error stops the run.
  bool line() {
    pos = 0;
    pending = false;
    if (quote) {
      shi = 0;
      return scan();
    }
    if (in_mblock) {
      if (work.compare(0, last_term.size(), last_term) == 0) {
        in_mblock = false;
        pos = last_term.size();
        return scan();
      }
      return true;
    }
    if (in_ppcontrol && work.empty()) {
      in_ppcontrol = false;
      return true;
    }
    if (in_ppcontrol || (!work.empty() && work[0] == '#')) {
      in_ppcontrol = continues(work);
      return true;
    }
    size_t ws = 0;
    while (ws < work.size() && (work[ws] == ' ' || work[ws] == '\t')) ws++;
    if (ws == work.size()) {
      if (!work.empty()) {
        work.clear();
        dirty = true;
      }
      return true;
    }
    if (in_comment == 1) {
      shift(shi);
      return scan();
    }
    pending = true;
    return scan();
  }
};

}  // namespace

int ed_indent_code(ed_buffer_s *ed) {
  auto ind = std::make_unique<indenter_t>();
  ind->ed = ed;
  ind->sw = ed->shiftwidth;
  ind->tok[STACK_SIZE - 1] = TK_BOTTOM;
  ind->col[STACK_SIZE - 1] = 0;
  ed->fchanged = 1;
  int last = ed->LastLn;
  for (int n = 1; n <= last; n++) {
    ed_set_current(ed, n);
    ed_line_s *l = ed->CurPtr;
    ind->lineno = n;
    ind->too_long = l->l_len > ED_MAXLINE;
    ind->work.assign(l->l_buff(), ind->too_long ? ED_MAXLINE : l->l_len);
    ind->dirty = false;
    bool ok = ind->line();
    // A line longer than the working copy is left as it is.
    if (ind->dirty && !ind->too_long && ed_replace_line(ed, n, ind->work) < 0) return ED_MEM_FAIL;
    if (!ok || ind->errs) return ED_FAILED;
  }
  return 0;
}
