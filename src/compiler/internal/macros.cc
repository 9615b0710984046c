#include "compiler/internal/macros.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "base/internal/rc.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/predefines.h"
#include "compiler/internal/preprocessor.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/simulate.h"

std::vector<ExpansionFrame> expansion_frames;

static std::unordered_map<std::string, PpMacro> local_macros;
static std::vector<size_t> live_expansion_stack;  // frames whose buffer is still pushed
// The finished frames the last token showed, set aside as the next token is
// read: frames from here on are not shown unless that read ends another
// expansion.  SIZE_MAX when nothing is set aside.
static size_t set_aside_from = SIZE_MAX;
static std::unordered_map<std::string, int> live_guard_counts;
static bool expansion_overflowed;  // the compile has reported an over-long expansion

// One expansion (a call's replacement, an argument, a directive's text) may
// not grow past "maximum string length": self-doubling macros would otherwise
// take all memory.  Reported once per compile, which then fails.
static size_t expansion_cap() {
  int32_t cap = CONFIG_INT(CFG_MAX_STRING_LENGTH);
  return static_cast<size_t>(cap > 0 ? cap : 1048576);
}

static bool over_cap(size_t size) {
  if (size <= expansion_cap()) return expansion_overflowed;
  if (!expansion_overflowed) lexerror("Macro expansion longer than the maximum string length");
  expansion_overflowed = true;
  return true;
}

static bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
static bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

const PpMacro *pp_find_macro(std::string_view name) {
  static std::string key;
  key.assign(name);
  auto it = local_macros.find(key);
  if (it != local_macros.end()) return &it->second;
  const auto &pre = predefine_macros();
  auto p = pre.find(key);
  return p == pre.end() ? nullptr : &p->second;
}

PpMacro *pp_find_local_macro(std::string_view name) {
  auto it = local_macros.find(std::string(name));
  return it == local_macros.end() ? nullptr : &it->second;
}

void pp_set_macro(const std::string &name, PpMacro m) { local_macros[name] = std::move(m); }
void pp_remove_macro(const std::string &name) { local_macros.erase(name); }

void pp_reset_macros() {
  local_macros.clear();
  expansion_frames.clear();
  live_expansion_stack.clear();
  live_guard_counts.clear();
  set_aside_from = SIZE_MAX;
  expansion_overflowed = false;
}

std::string stringize(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Copies the quoted stretch starting at text[i] (a quote) and returns the
// index after it; a backslash takes the next character with it.
static size_t copy_quoted(std::string_view text, size_t i, std::string &out) {
  char q = text[i];
  out += text[i++];
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      out += c;
      out += text[i + 1];
      i += 2;
      continue;
    }
    out += c;
    i++;
    if (c == q) break;
  }
  return i;
}

static bool blank(char c) { return c == ' ' || c == '\t'; }

static bool next_to_paste(std::string_view body, size_t start, size_t end) {
  size_t b = start;
  while (b > 0 && blank(body[b - 1])) b--;
  if (b >= 2 && body[b - 1] == '#' && body[b - 2] == '#') return true;
  size_t a = end;
  while (a < body.size() && blank(body[a])) a++;
  return a + 1 < body.size() && body[a] == '#' && body[a + 1] == '#';
}

std::string substitute(std::string_view body, const std::vector<std::string> &params,
                       const std::vector<std::string> &args,
                       const std::vector<std::string> *expanded) {
  size_t usable = std::min(params.size(), args.size());
  auto param_index = [&](std::string_view name) -> int {
    for (size_t k = 0; k < params.size(); k++) {
      if (params[k] == name) return k < usable ? (int)k : -1;
    }
    return -1;
  };
  std::string mid;
  size_t i = 0;
  while (i < body.size()) {
    if (over_cap(mid.size())) return std::string();
    char c = body[i];
    if (c == '#' && i + 1 < body.size() && body[i + 1] == '#') {
      mid += "##";
      i += 2;
    } else if (c == '#') {
      size_t j = i + 1;
      while (j < body.size() && blank(body[j])) j++;
      size_t s = j;
      while (j < body.size() && is_name_char(body[j])) j++;
      int k = j > s ? param_index(body.substr(s, j - s)) : -1;
      if (k >= 0) {
        mid += stringize(args[k]);
        i = j;
      } else {
        mid += '#';
        i++;
      }
    } else if (c == '"' || c == '\'') {
      i = copy_quoted(body, i, mid);
    } else if (is_name_start(c)) {
      size_t j = i;
      while (j < body.size() && is_name_char(body[j])) j++;
      std::string_view id = body.substr(i, j - i);
      int v = param_index(id);
      if (v < 0) {
        mid += id;
      } else if (expanded && (size_t)v < expanded->size() && !next_to_paste(body, i, j)) {
        mid += (*expanded)[v];
      } else {
        mid += args[v];
      }
      i = j;
    } else {
      mid += c;
      i++;
    }
  }
  std::string out;
  i = 0;
  while (i < mid.size()) {
    if (mid[i] == '"' || mid[i] == '\'') {
      i = copy_quoted(mid, i, out);
      continue;
    }
    size_t j = i;
    while (j < mid.size() && blank(mid[j])) j++;
    if (j == mid.size()) break;
    if (j + 1 < mid.size() && mid[j] == '#' && mid[j + 1] == '#') {
      while (!out.empty() && blank(out.back())) out.pop_back();
      j += 2;
      while (j < mid.size() && blank(mid[j])) j++;
      i = j;
      continue;
    }
    // A run of blanks is looked at once: copied whole when no paste follows.
    if (j > i) {
      out.append(mid, i, j - i);
      i = j;
      continue;
    }
    out += mid[i++];
  }
  return out;
}

// ---- String engine ----

namespace {
struct EsPendingCall {
  const PpMacro *m;
  std::string name;
  std::vector<std::string> raw_args;
  std::vector<std::string> expanded_args;
  size_t next_arg = 0;
  std::string subst;
  std::string *out;
};
struct EsFrame {
  std::string_view text;
  size_t pos;
  std::string *out;
  size_t guard_restore;
  EsPendingCall *call;
};
}  // namespace

std::string lpc_lex_expand_string(std::string_view text) {
  if (!pp_active) return std::string(text);
  std::string result;
  std::vector<std::unique_ptr<EsPendingCall>> calls;
  std::vector<EsFrame> frames;
  std::unordered_map<std::string, int> guards;
  std::vector<std::string> guarded;
  bool reported = false;
  auto nesting_error = [&]() {
    if (reported) return;
    reported = true;
    lexerror("Macro expansion nested too deep");
  };
  auto room = [&]() { return frames.size() <= MAX_LIVE_EXPANSIONS - 1; };
  // Bytes of the finished arguments and replacements, which the cap bounds
  // together with the text being built.
  size_t produced = 0;
  frames.push_back({text, 0, &result, 0, nullptr});
  while (!frames.empty()) {
    check_eval_limit();
    EsFrame &f = frames.back();
    if (f.call) {
      EsPendingCall *p = f.call;
      if (p->next_arg > 0) produced += p->expanded_args[p->next_arg - 1].size();
      if (p->next_arg < p->raw_args.size()) {
        size_t k = p->next_arg++;
        if (room()) {
          frames.push_back({p->raw_args[k], 0, &p->expanded_args[k], guarded.size(), nullptr});
        } else {
          nesting_error();
          p->expanded_args[k] = p->raw_args[k];
        }
        continue;
      }
      p->subst = substitute(p->m->body, p->m->params, p->expanded_args, nullptr);
      produced += p->subst.size();
      guarded.push_back(p->name);
      guards[p->name]++;
      f = {p->subst, 0, p->out, guarded.size() - 1, nullptr};
      continue;
    }
    bool pushed = false;
    while (!pushed && f.pos < f.text.size()) {
      if (over_cap(produced + f.out->size())) return std::string();
      char c = f.text[f.pos];
      if (c == '"' || c == '\'') {
        f.pos = copy_quoted(f.text, f.pos, *f.out);
        continue;
      }
      if (!is_name_start(c)) {
        *f.out += c;
        f.pos++;
        continue;
      }
      size_t end = f.pos;
      while (end < f.text.size() && is_name_char(f.text[end])) end++;
      std::string name(f.text.substr(f.pos, end - f.pos));
      f.pos = end;
      if (lpc_lex_builtin_macro(name, *f.out)) continue;
      const PpMacro *m = guards.count(name) ? nullptr : pp_find_macro(name);
      if (!m) {
        *f.out += name;
        continue;
      }
      if (m->is_function_like) {
        size_t j = end;
        while (j < f.text.size() && blank(f.text[j])) j++;
        if (j >= f.text.size() || f.text[j] != '(') {
          *f.out += name;
          continue;
        }
        if (!room()) {
          nesting_error();
          *f.out += name;
          continue;
        }
        auto call = std::make_unique<EsPendingCall>();
        call->m = m;
        call->name = name;
        call->out = f.out;
        std::string arg;
        int depth = 0;
        j++;
        bool closed = false;
        while (j < f.text.size() && !closed) {
          char a = f.text[j];
          if (a == '"' || a == '\'' || a == '`') {
            char q = a;
            arg += a;
            j++;
            while (j < f.text.size()) {
              char b = f.text[j++];
              arg += b;
              if (b == '\\' && j < f.text.size()) {
                arg += f.text[j++];
              } else if (b == q) {
                break;
              }
            }
            continue;
          }
          j++;
          if (a == '(') {
            depth++;
          } else if (a == ')' && depth > 0) {
            depth--;
          } else if ((a == ',' || a == ')') && depth == 0) {
            call->raw_args.emplace_back(trim(arg));
            arg.clear();
            closed = a == ')';
            continue;
          }
          arg += a;
        }
        f.pos = j;
        call->expanded_args.resize(call->raw_args.size());
        EsPendingCall *p = call.get();
        calls.push_back(std::move(call));
        frames.push_back({std::string_view(), 0, p->out, guarded.size(), p});
        pushed = true;
      } else {
        if (!room()) {
          nesting_error();
          *f.out += name;
          continue;
        }
        guarded.push_back(name);
        guards[name]++;
        frames.push_back({m->body, 0, f.out, guarded.size() - 1, nullptr});
        pushed = true;
      }
    }
    if (pushed) continue;
    while (guarded.size() > f.guard_restore) {
      auto g = guards.find(guarded.back());
      if (g != guards.end() && --g->second == 0) guards.erase(g);
      guarded.pop_back();
    }
    frames.pop_back();
  }
  return result;
}

// ---- Scanner engine ----

// The list holds the live chain with, after it, the finished frames a
// diagnostic still shows: those that ended while the current token was read,
// and with them those nested in them that the token before showed, so that
// the chain of an expansion shown stays whole.  A new expansion drops the
// finished ones, so the list never holds more than the live chain and one
// finished chain however many expansions a line makes.
static void push_expansion_frame(const std::string &name, const PpMacro *m, int column) {
  pp_drop_finished_frames();
  live_expansion_stack.push_back(expansion_frames.size());
  live_guard_counts[name]++;
  expansion_frames.push_back(
      {name, m->def_file, m->def_line, lpc_lex_current_line_ref(), column, true});
}

void pp_end_expansion() {
  if (live_expansion_stack.empty()) return;
  size_t n = live_expansion_stack.back();
  live_expansion_stack.pop_back();
  if (n >= expansion_frames.size()) return;
  ExpansionFrame &f = expansion_frames[n];
  f.active = false;
  // The frames set aside are nested in this one and were shown with its
  // last token: they show again with it.
  set_aside_from = SIZE_MAX;
  auto g = live_guard_counts.find(f.name);
  if (g != live_guard_counts.end() && --g->second == 0) live_guard_counts.erase(g);
}

void pp_drop_finished_frames() {
  while (!expansion_frames.empty() && !expansion_frames.back().active) expansion_frames.pop_back();
  set_aside_from = SIZE_MAX;
}

// Finished frames follow every live one (an expansion ends only once all
// nested in it have), so those of the last token start at the live count.
// Frames set aside at the last token and not taken back were not shown
// there and go; the finished frames the last token showed are set aside.
void pp_begin_token() {
  if (set_aside_from != SIZE_MAX) {
    expansion_frames.erase(expansion_frames.begin() + set_aside_from, expansion_frames.end());
    set_aside_from = SIZE_MAX;
  } else if (expansion_frames.size() > live_expansion_stack.size()) {
    set_aside_from = live_expansion_stack.size();
  }
}

// Reads the argument list of a function-like macro whose '(' comes next in
// the input; false when the input ended inside it.  The arguments as written
// together may not pass "maximum string length", as their expansion may not:
// one that runs on past it ends the compile there, holding no more of it.
static bool read_macro_arguments(void *scanner, std::vector<std::string> &args) {
  int c;
  while ((c = lpc_lex_getc(scanner)) != 0 && c != '(') {
    if (c == '\n') lpc_lex_newline();
  }
  if (c == 0) return false;
  std::string arg;
  int depth = 0;
  char quote = 0;
  const size_t cap = expansion_cap();
  size_t written = 0;  // bytes of the arguments before arg
  for (;;) {
    if (written + arg.size() > cap) lpc_lex_end_compile("Macro arguments longer than the maximum string length");
    c = lpc_lex_getc(scanner);
    if (c == 0) return false;
    if (c == '\n') lpc_lex_newline();
    if (quote) {
      arg += (char)c;
      if (c == '\\') {
        int d = lpc_lex_getc(scanner);
        if (d == 0) return false;
        if (d == '\n') lpc_lex_newline();
        arg += (char)d;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    switch (c) {
      case '\n':
        arg += ' ';
        break;
      case '"': case '\'': case '`':
        quote = (char)c;
        arg += (char)c;
        break;
      case '(':
        depth++;
        arg += '(';
        break;
      case ')':
        if (depth == 0) {
          args.emplace_back(trim(arg));
          return true;
        }
        depth--;
        arg += ')';
        break;
      case ',':
        if (depth == 0) {
          args.emplace_back(trim(arg));
          written += arg.size();
          arg.clear();
        } else {
          arg += ',';
        }
        break;
      default:
        arg += (char)c;
    }
  }
}

bool pp_expand_identifier(const char *text, void *scanner) {
  if (!pp_active || !scanner) return false;
  compiler_context_t *ctx = lpc_lex_context(scanner);
  if (ctx->suppress_expansion) return false;
  std::string name(text);
  if (!live_guard_counts.empty() && live_guard_counts.count(name)) return false;
  const PpMacro *m = pp_find_macro(name);
  if (!m) return false;
  if (live_expansion_stack.size() > MAX_LIVE_EXPANSIONS - 1) {
    lexerror("Macro expansion nested too deep");
    return false;
  }
  int column = ctx->token_start_column + 1;
  if (!m->is_function_like) {
    std::string value;
    if (lpc_lex_builtin_macro(name, value)) {
      if (!value.empty()) lpc_lex_push_text(value, BUF_TEXT, scanner);
      return true;
    }
    if (m->body.empty()) return true;
    push_expansion_frame(name, m, column);
    lpc_lex_push_text(m->body, BUF_MACRO, scanner);
    return true;
  }
  if (!lpc_lex_peek_open_paren(scanner)) return false;
  // The macro's record stays where it is while the input is read: nothing
  // below defines or removes macros.
  std::vector<std::string> args;
  if (!read_macro_arguments(scanner, args)) lexerror("End of file in macro arguments");
  std::vector<std::string> expanded;
  expanded.reserve(args.size());
  size_t produced = 0;
  for (const std::string &a : args) {
    expanded.push_back(lpc_lex_expand_string(a));
    produced += expanded.back().size();
    if (over_cap(produced)) return true;
  }
  std::string result = substitute(m->body, m->params, args, &expanded);
  if (!result.empty() && !over_cap(result.size())) {
    push_expansion_frame(name, m, column);
    lpc_lex_push_text(result, BUF_MACRO, scanner);
  }
  return true;
}

void pp_fill_expansions(std::vector<Diagnostic::Expansion> &out) {
  size_t n = std::min(expansion_frames.size(), set_aside_from);
  auto add = [&](const ExpansionFrame &f) {
    out.push_back({f.name, f.def_file, f.def_line, f.invocation_line, f.invocation_column});
  };
  if (n <= 32) {
    for (size_t i = n; i-- > 0;) add(expansion_frames[i]);
    return;
  }
  for (size_t i = n; i-- > n - 16;) add(expansion_frames[i]);
  const ExpansionFrame &first_left = expansion_frames[n - 17];
  out.push_back({"(" + std::to_string(n - 32) + " deeper macro expansions elided)", "", -1,
                 first_left.invocation_line, first_left.invocation_column});
  for (size_t i = 16; i-- > 0;) add(expansion_frames[i]);
}
