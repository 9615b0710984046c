// Patterns, the s command's replacement and substitution, and the option
// command "set".
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "packages/core/regexp.h"
#include "packages/ed/ed_internal.h"

namespace {

// The options in the order the listing shows them.
struct option_t {
  const char *name;
  int bit;
};
const option_t options[] = {
    {"number", ED_OPT_NUMBER},   {"list", ED_OPT_LIST},         {"print", ED_OPT_PRINT},
    {"eightbit", ED_OPT_EIGHTBIT}, {"autoindent", ED_OPT_AUTOINDENT}, {"excompatible", ED_OPT_EXCOMPAT},
    {"dprint", ED_OPT_DPRINT},   {"verbose", ED_OPT_VERBOSE},
};

// The replacement after the pattern's closing delimiter (at inptr) into
// ed->rhs: 1 when "g" follows, 0, or ED_FAILED.
int getrhs(ed_buffer_s *ed) {
  char delim = *ed->inptr;
  if (delim == '\n' || ed->inptr[1] == '\n') return ED_FAILED;
  ed->inptr++;
  ed->rhs.clear();
  while (*ed->inptr != delim && *ed->inptr != '\n') {
    if (ed->rhs.size() >= 254) return ED_FAILED;
    char c = *ed->inptr++;
    if (c != '\\') {
      ed->rhs += c;
      continue;
    }
    c = *ed->inptr++;
    switch (c) {
      case '&':
      case '\\':
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        ed->rhs += '\\';
        ed->rhs += c;
        break;
      case '0': {
        int value = 0, digits = 0;
        while (digits < 3 && *ed->inptr >= '0' && *ed->inptr <= '7') {
          value = value * 8 + (*ed->inptr++ - '0');
          digits++;
        }
        // A NUL cannot stand in a line: "\0" then means the whole match.
        if (value == 0) {
          ed->rhs += "\\0";
        } else {
          ed->rhs += static_cast<char>(value);
        }
        break;
      }
      case 'b': ed->rhs += '\b'; break;
      case 'n': ed->rhs += '\n'; break;
      case 'r': ed->rhs += '\r'; break;
      case 't': ed->rhs += '\t'; break;
      case '\n':
        // A backslash at the end of the line: the substituted line splits.
        ed->rhs += '\n';
        ed->inptr--;
        break;
      default: ed->rhs += c; break;
    }
  }
  if (*ed->inptr == delim) ed->inptr++;
  while (*ed->inptr == ' ' || *ed->inptr == '\t') ed->inptr++;
  if (*ed->inptr == 'g') {
    ed->inptr++;
    return 1;
  }
  return 0;
}

// Appends the replacement for the match in pat to out: false when the line
// would grow past its limit.
bool append_replacement(ed_buffer_s *ed, regexp *pat, std::string &out) {
  const std::string &rhs = ed->rhs;
  for (size_t i = 0; i < rhs.size(); i++) {
    char c = rhs[i];
    int group = -1;
    if (c == '&') {
      group = 0;
    } else if (c == '\\' && i + 1 < rhs.size()) {
      char d = rhs[i + 1];
      if (d >= '0' && d <= '9') {
        group = d - '0';
        i++;
      } else if (d == '&' || d == '\\') {
        c = d;
        i++;
      }
    }
    if (group >= 0) {
      const char *s = pat->startp[group];
      const char *e = pat->endp[group];
      if (s && e && e > s) out.append(s, static_cast<size_t>(e - s));
    } else {
      out += c;
    }
    if (out.size() > ED_MAXLINE) {
      ed_send(ed, "ed: regular expression error: line too long\n");
      return false;
    }
  }
  return true;
}

// The new text made for one matching line: its number before the
// substitution and the lines that replace it.
struct new_text_t {
  int n;
  std::unique_ptr<ed_new_lines_t> lines;
};

// Substitutes on lines Line1..Line2, each becoming current in turn: the
// number of lines changed, or a failure code.  Every new text is made before
// a line changes, so a substitution that does not fit within the buffer's
// bound changes nothing; one that fails on a line too long keeps the lines
// changed before it.
int subst(ed_buffer_s *ed, regexp *pat, bool global, bool print) {
  if (static_cast<unsigned char>(pat->program[0]) != 0x9c) {
    ed_send(ed, "ed: regular expression error: damaged regexp fed to regsub\n");
    return ED_SUB_FAIL;
  }
  // While the texts are made their room is what the whole range would
  // free; the exact room (what the changed lines free) is checked after.
  size_t room = ed_room(ed, ed_range_bytes(ed, ed->Line1, ed->Line2));
  size_t used = 0, freed = 0;
  std::vector<new_text_t> changes;
  int result = 0;
  int stop = ed->Line2;
  std::string out;
  ed_line_s *p = ed_getptr(ed, ed->Line1);
  for (int n = ed->Line1; n <= ed->Line2; n++, p = p->l_next) {
    const char *src = p->l_buff();
    if (regexec(pat, src) != 1) continue;
    out.clear();
    bool too_long = false;
    for (;;) {
      out.append(src, static_cast<size_t>(pat->startp[0] - src));
      if (!append_replacement(ed, pat, out)) {
        too_long = true;
        break;
      }
      src = pat->endp[0];
      if (pat->startp[0] == pat->endp[0]) {
        if (!*src) break;
        out += *src++;
      }
      if (!global || pat->reganch || regexec(pat, src) != 1) break;
    }
    if (!too_long) out.append(src);
    if (too_long || out.size() > ED_MAXLINE) {
      result = ED_SUB_FAIL;
      stop = n;
      break;
    }
    // The replacement may hold newlines: the line becomes several.
    auto lines = std::make_unique<ed_new_lines_t>(room - used);
    if (!lines->add_split(out.data(), out.size())) return ED_MEM_FAIL;
    used += lines->bytes();
    freed += ed_line_bytes(p->l_len);
    changes.push_back({n, std::move(lines)});
  }
  if (used > ed_room(ed, freed)) return ED_MEM_FAIL;

  int shift = 0;  // lines added above by the changes made so far
  for (new_text_t &c : changes) {
    int at = c.n + shift;
    shift += c.lines->count() - 1;
    ed_del(ed, at, at);
    ed_splice(ed, at - 1, *c.lines);
    if (print) ed_doprnt(ed, ed->CurLn, ed->CurLn);
  }
  ed_set_current(ed, stop + shift);
  if (result < 0) {
    // The lines before the one that failed stay changed.
    if (!changes.empty()) ed->fchanged = 1;
    return result;
  }
  int changed = static_cast<int>(changes.size());
  if (changed == 0 && !global) return ED_SUB_FAIL;
  return changed;
}

void list_settings(ed_buffer_s *ed) {
  std::string text = "ed version 6.1\n";
  for (const option_t &o : options) {
    text += o.name;
    text += (ed->flags & o.bit) ? ":on " : ":off ";
  }
  text += "\nshiftwidth:" + std::to_string(ed->shiftwidth) + "\n";
  ed_send(ed, text.c_str());
}

// "set", entered with inptr on the "e" after "s".
int set(ed_buffer_s *ed) {
  ed->inptr++;
  if (*ed->inptr == 't') {
    ed->inptr++;
  } else if (*ed->inptr != ' ' && *ed->inptr != '\t' && *ed->inptr != '\n') {
    return ED_SYNTAX;
  }
  if (*ed->inptr == '\n') {
    list_settings(ed);
    return 0;
  }
  while (*ed->inptr == ' ' || *ed->inptr == '\t') ed->inptr++;
  std::string word;
  while (*ed->inptr != ' ' && *ed->inptr != '\t' && *ed->inptr != '\n') {
    word += *ed->inptr++;
    if (word.size() > 15) {
      ed_send(ed, "Too long argument to 'set'!\n");
      return 0;
    }
  }
  if (word == "save") {
    if (ed->restricted) return ED_SET_FAIL;
    return ed->host->save_setup(ed->flags | ed->shiftwidth);
  }
  if (word == "shiftwidth") {
    while (*ed->inptr == ' ' || *ed->inptr == '\t') ed->inptr++;
    if (!std::isdigit(static_cast<unsigned char>(*ed->inptr))) return ED_SET_FAIL;
    ed->shiftwidth = *ed->inptr++ - '0';
    return 0;
  }
  for (const option_t &o : options) {
    if (word == o.name) {
      ed->flags |= o.bit;
      return 0;
    }
    if (word.size() > 2 && word.compare(0, 2, "no") == 0 && word.compare(2, std::string::npos, o.name) == 0) {
      ed->flags &= ~o.bit;
      return 0;
    }
  }
  return ED_SET_FAIL;
}

}  // namespace

regexp *ed_optpat(ed_buffer_s *ed) {
  char delim = *ed->inptr;
  if (delim == '\n') return ed->oldpat;
  ed->inptr++;
  std::string pattern;
  while (*ed->inptr != delim && *ed->inptr != '\n' && pattern.size() < 254) {
    if (*ed->inptr == '\\' && ed->inptr[1] != '\n') pattern += *ed->inptr++;
    pattern += *ed->inptr++;
  }
  if (pattern.empty()) return ed->oldpat;
  std::free(ed->oldpat);
  ed->oldpat = regcomp(reinterpret_cast<const unsigned char *>(pattern.c_str()),
                       ed->flags & ED_OPT_EXCOMPAT);
  return ed->oldpat;
}

int ed_subst_command(ed_buffer_s *ed) {
  if (*ed->inptr == 'e') return set(ed);
  regexp *pat = ed_optpat(ed);
  if (!pat) return ED_BAD_PATTERN;
  int global = getrhs(ed);
  if (global < 0) return ED_BAD_REPLACE;
  bool print = false;
  if (*ed->inptr == 'p') {
    ed->inptr++;
    print = true;
  }
  int changed = subst(ed, pat, global == 1, print);
  if (changed < 0) return changed;
  if (changed > 0) ed->fchanged = 1;
  if (changed == 1 && (ed->flags & ED_OPT_PRINT) && !print) ed_doprnt(ed, ed->CurLn, ed->CurLn);
  return 0;
}
