// Commands: the line entry (input mode, help paging, command lines), line
// addresses, the command dispatcher and the global commands g and v.
#include <cctype>
#include <cstring>
#include <string>

#include "packages/core/regexp.h"
#include "packages/ed/ed_internal.h"

namespace {

// The buffer being served: the engine's error reports go to its user.
ed_buffer_s *current_ed_buffer = nullptr;

void report_regexp_error(const char *message) {
  if (current_ed_buffer) ed_sendf(current_ed_buffer, "ed: regular expression error: %s", message);
}

// Makes ed the buffer being served for the length of one entry.
class serving_guard {
 public:
  explicit serving_guard(ed_buffer_s *ed) : saved_(current_ed_buffer), saved_user_(regexp_user) {
    current_ed_buffer = ed;
    regexp_user = REGEXP_USER_ED;
    regexp_ed_error = report_regexp_error;
  }
  ~serving_guard() {
    current_ed_buffer = saved_;
    regexp_user = saved_user_;
  }

 private:
  ed_buffer_s *saved_;
  int saved_user_;
};

const char *ed_error_text(int code) {
  switch (code) {
    case ED_EXIT: return "Exit from ed.\n";
    case ED_CHANGED: return "To quit without saving: Q\nSave and quit: x\n";
    case ED_SET_FAIL: return "`set' command failed.\n";
    case ED_SUB_FAIL: return "string substitution failed.\n";
    case ED_MEM_FAIL: return "Out of memory: text may have been lost.\n";
    case ED_UNRECOG: return "Unrecognized command.\n";
    case ED_BAD_RANGE: return "Bad line range.\n";
    case ED_BAD_LINE: return "Bad line number.\n";
    case ED_SYNTAX: return "Bad command syntax.\n";
    case ED_RANGE_ILLEGAL: return "Cannot use ranges with that command.\n";
    case ED_RESTRICTED: return "That command is restricted.\n";
    case ED_LINES_ILLEGAL: return "Cannot use lines or ranges with that command.\n";
    case ED_FILE_FAIL: return "File command failed.\n";
    case ED_MARK: return "A mark must be in the range 'a to 'z.\n";
    case ED_BAD_PATTERN: return "Bad pattern in search and replace.\n";
    case ED_BAD_REPLACE: return "Bad replacement in search and replace.\n";
    case ED_BAD_DEST: return "Bad destination for move or copy.\n";
    case ED_EOF: return "End of file.\n";
    case ED_SEARCH_FAIL: return "Search failed.\n";
    default: return "Failed command.\n";
  }
}

void report(ed_buffer_s *ed, int code) { ed_send(ed, ed_error_text(code)); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }
void skip_blanks(ed_buffer_s *ed) {
  while (is_blank(*ed->inptr)) ed->inptr++;
}
bool at_eol(ed_buffer_s *ed) { return *ed->inptr == '\n'; }
bool at_blank_or_eol(ed_buffer_s *ed) { return is_blank(*ed->inptr) || at_eol(ed); }

bool bad_range(ed_buffer_s *ed) { return ed->Line1 < 1 || ed->Line2 < ed->Line1; }

// A search from the current line: forward over 1..LastLn, 0, ... or
// backward; the current line itself is not tested, line 0 (empty) is.
int search(ed_buffer_s *ed, bool forward) {
  regexp *pat = ed_optpat(ed);
  if (*ed->inptr == (forward ? '/' : '?')) ed->inptr++;
  if (!pat) return ED_FAILED;
  if (ed->LastLn == 0) return ED_SEARCH_FAIL;
  ed_line_s *p = ed->CurPtr;
  int n = ed->CurLn;
  for (int tried = 0; tried < ed->LastLn; tried++) {
    if (forward) {
      p = p->l_next;
      n = n == ed->LastLn ? 0 : n + 1;
    } else {
      p = p->l_prev;
      n = n == 0 ? ed->LastLn : n - 1;
    }
    if (regexec(pat, p->l_buff()) == 1) return n;
  }
  return ED_SEARCH_FAIL;
}

// One address atom; first: at the start of an address, where a sign stands
// for the current line and nothing is "no address"; after a sign nothing
// means 1.
int getnum(ed_buffer_s *ed, bool first) {
  skip_blanks(ed);
  char c = *ed->inptr;
  if (std::isdigit(static_cast<unsigned char>(c))) {
    long num = 0;
    while (std::isdigit(static_cast<unsigned char>(*ed->inptr))) {
      if (num < 100000000) num = num * 10 + (*ed->inptr - '0');
      ed->inptr++;
    }
    return static_cast<int>(num);
  }
  switch (c) {
    case '.':
      ed->inptr++;
      return ed->CurLn;
    case '$':
      ed->inptr++;
      return ed->LastLn;
    case '/':
    case '?':
      return search(ed, c == '/');
    case '\'': {
      ed->inptr++;
      char m = *ed->inptr;
      if (m < 'a' || m > 'z') return ED_MARK;
      ed->inptr++;
      return ed->mark[m - 'a'];
    }
    case '+':
    case '-':
      if (first) return ed->CurLn;
      return 1;
    default:
      return first ? ED_NO_ADDRESS : 1;
  }
}

// An atom followed by offsets: "+" adds, "-" subtracts (never below 1).
int getone(ed_buffer_s *ed) {
  int num = getnum(ed, true);
  if (num < 0) return num;
  for (;;) {
    skip_blanks(ed);
    char c = *ed->inptr;
    if (c != '+' && c != '-') break;
    ed->inptr++;
    int n = getnum(ed, false);
    if (n < 0) return n;
    if (c == '+') {
      num += n;
      if (num > 100000000) num = 100000000;
    } else {
      num = num - n < 1 ? 1 : num - n;
    }
  }
  return num > ed->LastLn ? ED_BAD_LINE : num;
}

// The address list before a command; ";" makes the address current before
// the next one is read.  The address count, or the last atom's code.
int getlst(ed_buffer_s *ed) {
  ed->Line2 = 0;
  ed->nlines = 0;
  int num;
  for (;;) {
    num = getone(ed);
    if (num == ED_BAD_LINE) num = ed->LastLn;
    if (num < 0) break;
    ed->Line1 = ed->Line2;
    ed->Line2 = num;
    ed->nlines++;
    char c = *ed->inptr;
    if (c != ',' && c != ';') break;
    if (c == ';') ed_set_current(ed, num);
    ed->inptr++;
  }
  if (ed->nlines > 2) ed->nlines = 2;
  if (ed->nlines == 0) ed->Line2 = ed->CurLn;
  if (ed->nlines <= 1) ed->Line1 = ed->Line2;
  return num < 0 ? num : ed->nlines;
}

// Input mode after line `line`; the prompt of the first input line.
int append(ed_buffer_s *ed, int line, bool glob) {
  if (glob) return ED_SYNTAX;
  ed_set_current(ed, line);
  ed->appending = 1;
  ed->host->set_prompt("*\b");
  if (ed->flags & ED_OPT_NUMBER) ed_sendf(ed, "%6d. ", line + 1);
  if (ed->cur_autoindent) ed_sendf(ed, "%*s", ed->leading_blanks, "");
  return 0;
}

// Autoindent for an input mode that continues from line `from`.
void start_autoindent(ed_buffer_s *ed, bool on, int from) {
  ed->cur_autoindent = on;
  ed->leading_blanks = on ? ed_indent_width(ed_getptr(ed, from)->l_buff()) : 0;
}

int input_command(ed_buffer_s *ed, char c, bool glob) {
  if (ed->nlines > 1) return ED_RANGE_ILLEGAL;
  if (!at_eol(ed)) return ED_SYNTAX;
  bool autoindent = ed->flags & ED_OPT_AUTOINDENT;
  if (c == 'A') autoindent = !autoindent;
  start_autoindent(ed, autoindent, ed->Line1);
  if (c == 'i' || c == 'O') {
    // Before line 1 is after line 0; "before line 0" lands after the last.
    return append(ed, ed->Line1 == 0 ? ed->LastLn : ed->Line1 - 1, glob);
  }
  return append(ed, ed->Line1, glob);
}

// z and Z: a is the step, L the addressed line.
int page(ed_buffer_s *ed, char letter) {
  int scroll = ed->scroll_lines;
  int a = letter == 'z' ? scroll - 2 : scroll + 3;
  int L = ed->Line1;
  char c = *ed->inptr;
  if (c == '\n' || c == '+') {
    int k = 0;
    if (c == '+') {
      ed->inptr++;
      while (*ed->inptr == '+') k++, ed->inptr++;
    }
    ed_doprnt(ed, L + k * a, L + a + k * a);
  } else if (c == '-') {
    int k = 0;
    ed->inptr++;
    while (*ed->inptr == '-') k++, ed->inptr++;
    int back = a * (1 + k);
    int from = back >= L ? 1 : L - back;
    ed_doprnt(ed, from, L + a - (back < L - 1 ? back : L - 1));
  } else if (c == '.') {
    if (letter == 'z') {
      ed_doprnt(ed, L - scroll / 2, L + scroll / 2 - 1);
    } else {
      ed_doprnt(ed, L - scroll / 2 - 2, L + scroll / 2 + 2);
    }
  }
  return 0;
}

int write_command(ed_buffer_s *ed, char c) {
  if (ed->nlines == 0) {
    ed->Line1 = 1;
    ed->Line2 = ed->LastLn;
  }
  if (!at_eol(ed)) {
    if (ed->restricted) return ED_RESTRICTED;
    if (!is_blank(*ed->inptr)) return ED_SYNTAX;
  }
  if (bad_range(ed)) return ED_BAD_RANGE;
  if (!ed_getfn(ed, true)) return ED_FILE_FAIL;
  if (ed_write_lines(ed, ed->Line1, ed->Line2, ed->file, c == 'W') < 0) return ED_FAILED;
  ed->fchanged = 0;
  return 0;
}

// A file that could not be held whole: nothing of it was taken.
bool not_held(int r) { return r == ED_NOT_HELD || r == ED_MEM_FAIL; }

// E, and e once the buffer is known to be saved.  An unreadable file starts
// an empty text under its name; one too big to hold leaves the text and the
// name as they were, so that no later write cuts either file.
int edit_command(ed_buffer_s *ed) {
  if (!at_blank_or_eol(ed)) return ED_SYNTAX;
  if (!ed_getfn(ed, false)) return ED_FILE_FAIL;
  std::string name = ed->file;
  int r = ed_doread(ed, 0, name, true);
  if (not_held(r)) return r;
  if (r < 0) ed_del(ed, 1, ed->LastLn);
  ed->fname = name;
  ed->fchanged = 0;
  return r;
}

int docmd(ed_buffer_s *ed, bool glob) {
  skip_blanks(ed);
  char c = *ed->inptr++;
  switch (c) {
    case '\n':
      ed->inptr--;
      if (ed->nlines == 2) {
        if (bad_range(ed)) return ED_BAD_RANGE;
        ed_doprnt(ed, ed->Line1, ed->Line2);
        return 0;
      }
      if (ed->nlines == 0) {
        ed->Line2 = ed->CurLn + 1;
        if (ed->Line2 > ed->LastLn) return ED_EOF;
      }
      ed_set_current(ed, ed->Line2);
      return 1;
    case '=':
      ed_sendf(ed, "%d\n", ed->Line2);
      return 0;
    case 'a':
    case 'o':
    case 'A':
    case 'i':
    case 'O':
      return input_command(ed, c, glob);
    case 'c': {
      if (!at_eol(ed)) return ED_SYNTAX;
      if (bad_range(ed)) return ED_BAD_RANGE;
      start_autoindent(ed, ed->flags & ED_OPT_AUTOINDENT, ed->Line1);
      ed_del(ed, ed->Line1, ed->Line2);
      ed->fchanged = 1;
      return append(ed, ed->Line1 - 1, glob);
    }
    case 'd':
      if (!at_eol(ed)) return ED_SYNTAX;
      if (bad_range(ed)) return ED_BAD_RANGE;
      ed_del(ed, ed->Line1, ed->Line2);
      ed_set_current(ed, ed->Line1 <= ed->LastLn ? ed->Line1 : ed->LastLn);
      ed->fchanged = 1;
      if (ed->flags & ED_OPT_DPRINT) ed_doprnt(ed, ed->CurLn, ed->CurLn);
      return 0;
    case 'e':
    case 'E':
      if (ed->restricted) return ED_RESTRICTED;
      if (ed->nlines > 0) return ED_LINES_ILLEGAL;
      if (c == 'e' && ed->fchanged) return ED_CHANGED;
      return edit_command(ed);
    case 'f':
      if (ed->restricted) return ED_RESTRICTED;
      if (ed->nlines > 0) return ED_LINES_ILLEGAL;
      if (!at_blank_or_eol(ed)) return ED_SYNTAX;
      if (at_eol(ed)) {
        ed_sendf(ed, "/%s\n", ed->fname.c_str());
        return 0;
      }
      if (!ed_getfn(ed, false)) return ED_FILE_FAIL;
      ed->fname = ed->file;
      return 0;
    case 'g':
    case 'v':
      // A global command inside a global command.
      return ED_SYNTAX;
    case 'h':
    case 'H':
      ed_print_help(ed, *ed->inptr);
      return 0;
    case 'I': {
      if (ed->nlines > 0) return ED_LINES_ILLEGAL;
      if (!at_eol(ed)) return ED_SYNTAX;
      ed_send(ed, "Indenting entire code...\n");
      int r = ed_indent_code(ed);
      ed_send(ed, r < 0 ? "Indentation halted.\n" : "Indentation complete.\n");
      return r == ED_MEM_FAIL ? r : 0;
    }
    case 'j': {
      if (ed->nlines == 0) ed->Line2 = ed->Line1 + 1;
      if (!at_eol(ed)) return ED_SYNTAX;
      if (bad_range(ed)) return ED_SYNTAX;
      int r = ed_join(ed, ed->Line1, ed->Line2);
      if (r == 0 && ed->Line1 != ed->Line2) ed->fchanged = 1;
      return r;
    }
    case 'k': {
      skip_blanks(ed);
      char m = *ed->inptr;
      if (m < 'a' || m > 'z') return ED_MARK;
      ed->inptr++;
      if (!at_blank_or_eol(ed)) return ED_SYNTAX;
      ed->mark[m - 'a'] = ed->Line2;
      return 0;
    }
    case 'm': {
      if (bad_range(ed)) return ED_BAD_RANGE;
      int dest = getone(ed);
      if (dest < 0) return dest;
      int r = ed_move(ed, dest);
      if (r == 0) ed->fchanged = 1;
      return r;
    }
    case 'n':
      if (!at_eol(ed)) return ED_SYNTAX;
      ed->flags ^= ED_OPT_NUMBER;
      ed_sendf(ed, "number %s, list %s\n", (ed->flags & ED_OPT_NUMBER) ? "on" : "off",
               (ed->flags & ED_OPT_LIST) ? "on" : "off");
      return 0;
    case 'l':
    case 'p':
    case 'P': {
      if (!at_eol(ed)) return ED_SYNTAX;
      if (bad_range(ed)) return ED_BAD_RANGE;
      // 'l' prints as with the list option on, for this command only.
      int saved = ed->flags;
      if (c == 'l') ed->flags |= ED_OPT_LIST;
      ed_doprnt(ed, ed->Line1, ed->Line2);
      ed->flags = saved;
      return 0;
    }
    case 'q':
    case 'Q':
      if (c == 'q' && ed->fchanged) return ED_CHANGED;
      if (!at_eol(ed) || glob) return ED_SYNTAX;
      if (ed->nlines > 0) return ED_LINES_ILLEGAL;
      ed_del(ed, 1, ed->LastLn);
      return ED_EXIT;
    case 'r': {
      if (ed->restricted) return ED_RESTRICTED;
      if (ed->nlines > 1) return ED_RANGE_ILLEGAL;
      if (!at_blank_or_eol(ed)) return ED_SYNTAX;
      if (ed->nlines == 0) ed->Line1 = ed->LastLn;
      if (!ed_getfn(ed, false)) return ED_FILE_FAIL;
      int r = ed_doread(ed, ed->Line1, ed->file, false);
      if (r == 0) ed->fchanged = 1;
      return r;
    }
    case 's':
      if (*ed->inptr != 'e' && bad_range(ed)) return ED_BAD_RANGE;
      return ed_subst_command(ed);
    case 't': {
      if (bad_range(ed)) return ED_BAD_RANGE;
      int dest = getone(ed);
      if (dest < 0) return ED_BAD_DEST;
      int r = ed_transfer(ed, dest);
      if (r == 0) ed->fchanged = 1;
      return r;
    }
    case 'w':
    case 'W':
      return write_command(ed, c);
    case 'x':
      if (at_eol(ed) && ed->nlines == 0 && !glob) {
        if (!ed_getfn(ed, true)) return ED_SYNTAX;
        if (ed_write_lines(ed, 1, ed->LastLn, ed->file, false) < 0) return ED_SYNTAX;
        ed->fchanged = 0;
        ed_del(ed, 1, ed->LastLn);
        return ED_EXIT;
      }
      return ed->nlines > 0 ? ED_LINES_ILLEGAL : ED_SYNTAX;
    case 'z':
    case 'Z':
      if (bad_range(ed)) return ED_BAD_RANGE;
      return page(ed, c);
    default:
      return ED_UNRECOG;
  }
}

// Finds the next line selected by the running global command at or after
// line `from`, else from the top once more (a command may have moved a
// selected line up); 0 when none is left.  The line after the one found
// becomes the anchor: whatever the command does to the buffer, the next
// search starts there without walking to it.
int next_selected(ed_buffer_s *ed, int from) {
  for (int pass = 0; pass < 2; pass++) {
    if (from < 1) from = 1;
    ed_line_s *p = ed_getptr(ed, from);
    for (int n = from; n <= ed->LastLn; n++, p = p->l_next) {
      if (p->l_stat & ED_LINE_GLOBAL) {
        p->l_stat &= ~ED_LINE_GLOBAL;
        ed->CurLn = n;
        ed->CurPtr = p;
        ed->AnchorPtr = n < ed->LastLn ? p->l_next : nullptr;
        ed->AnchorLn = n + 1;
        return n;
      }
    }
    if (from == 1) break;
    from = 1;
  }
  return 0;
}

// g and v: select the lines of the range that match (g) or do not (v), then
// run the command once on each selected line in turn.
void doglob(ed_buffer_s *ed) {
  char kind = *ed->inptr++;
  if (ed->nlines == 0) {
    ed->Line1 = 1;
    ed->Line2 = ed->LastLn;
  }
  if (bad_range(ed)) {
    report(ed, ED_BAD_RANGE);
    return;
  }
  char delim = *ed->inptr;
  if (static_cast<unsigned char>(delim) < '!') {
    report(ed, ED_FAILED);
    return;
  }
  regexp *pat = ed_optpat(ed);
  if (*ed->inptr == delim) ed->inptr++;
  std::string command(ed->inptr);

  int selected = 0;
  ed_line_s *p = ed->Line0->l_next;
  for (int n = 1; n <= ed->LastLn; n++, p = p->l_next) {
    p->l_stat &= ~ED_LINE_GLOBAL;
    if (!pat || n < ed->Line1 || n > ed->Line2) continue;
    int m = regexec(pat, p->l_buff());
    if (m < 0) continue;
    if ((m == 1) == (kind == 'g')) {
      p->l_stat |= ED_LINE_GLOBAL;
      selected++;
    }
  }

  int at = 1;
  for (int done = 0; (at = next_selected(ed, at)) > 0; done++) {
    if (ed->host->time_is_up()) {
      ed_sendf(ed, "Global command stopped: evaluation limit reached after %d of %d lines.\n", done,
               selected);
      return;
    }
    ed->inptr = command.c_str();
    int r = getlst(ed);
    if (r < 0 && r != ED_NO_ADDRESS) {
      report(ed, r);
      return;
    }
    r = docmd(ed, true);
    if (r < 0) {
      report(ed, r);
      return;
    }
  }
}

// One line typed in input mode.
void input_line(ed_buffer_s *ed, const char *line) {
  if (std::strcmp(line, ".") == 0) {
    ed->appending = 0;
    ed->host->set_prompt(":");
    return;
  }
  if (ed->flags & ED_OPT_NUMBER) ed_sendf(ed, "%6d. ", ed->CurLn + 2);
  ed->fchanged = 1;
  if (!ed->cur_autoindent) {
    if (ed_ins(ed, line, std::strlen(line)) < 0) report(ed, ED_MEM_FAIL);
    return;
  }
  bool only_controls = *line != '\0';
  for (; *line == 4 || *line == 11; line++) {
    ed->leading_blanks = ed->leading_blanks > ed->shiftwidth ? ed->leading_blanks - ed->shiftwidth : 0;
  }
  if (*line) only_controls = false;
  std::string text(static_cast<size_t>(ed->leading_blanks), ' ');
  text += line;
  if (text.size() > ED_MAXLINE) text.resize(ED_MAXLINE);
  ed->leading_blanks = ed_indent_width(text.c_str());
  ed_sendf(ed, "%*s", ed->leading_blanks, "");
  if (!only_controls && ed_ins(ed, text.data(), text.size()) < 0) report(ed, ED_MEM_FAIL);
}

}  // namespace

void ed_read_initial(ed_buffer_s *ed, const char *name) {
  serving_guard serving(ed);
  int r = ed_doread(ed, 0, name, true);
  if (r == 0) ed_set_current(ed, ed->LastLn > 0 ? 1 : 0);
  if (r == ED_MEM_FAIL) report(ed, r);
  if (!not_held(r)) ed->fname = name;
  ed->fchanged = 0;
}

bool ed_feed_line(ed_buffer_s *ed, const char *line) {
  serving_guard serving(ed);
  if (ed->moring) {
    ed_print_help2(ed);
    return false;
  }
  if (ed->appending) {
    input_line(ed, line);
    return false;
  }
  std::string command(line, strnlen(line, 2045));
  command += '\n';
  ed->inptr = command.c_str();
  int r = getlst(ed);
  if (r < 0 && r != ED_NO_ADDRESS) {
    report(ed, r);
    return false;
  }
  skip_blanks(ed);
  if (*ed->inptr == 'g' || *ed->inptr == 'v') {
    doglob(ed);
    return false;
  }
  r = docmd(ed, false);
  if (r == 1) {
    ed_doprnt(ed, ed->CurLn, ed->CurLn);
  } else if (r < 0) {
    report(ed, r);
  }
  return r == ED_EXIT;
}
