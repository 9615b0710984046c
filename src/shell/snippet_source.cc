// Shell snippets as text: declarations, modes and the generated source.
#include "shell/snippet_source.h"

#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Index of the last character that is not blank, or npos.
size_t last_nonblank(const std::string &s) {
  for (size_t k = s.size(); k > 0; k--)
    if (!is_blank(s[k - 1])) return k - 1;
  return std::string::npos;
}

// White space: the blanks, vertical tab and form feed; and the bytes of a name.
bool is_space(char c) { return is_blank(c) || c == '\v' || c == '\f'; }
bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

size_t skip_spaces(const std::string &s, size_t i) {
  while (i < s.size() && is_space(s[i])) i++;
  return i;
}

// The length of the first of words that s has at i, or 0.  Snippets are
// matched by hand: a regular expression's matcher recurses once per byte,
// and a line of a megabyte overflows the stack.
template <size_t N>
size_t word_at(const std::string &s, size_t i, const char *const (&words)[N]) {
  for (const char *w : words) {
    size_t n = std::strlen(w);
    if (s.compare(i, n, w) == 0) return n;
  }
  return 0;
}

// Blanks, then a statement keyword as a whole word, or a '{' that a word
// byte follows.  No keyword begins another, so the first found is the one.
bool starts_like_statement(const std::string &text) {
  static const char *const kLeaders[] = {"if",     "for",   "while",   "do",
                                         "switch", "return", "break", "continue"};
  size_t i = skip_spaces(text, 0);
  if (i < text.size() && text[i] == '{') return i + 1 < text.size() && is_word(text[i + 1]);
  size_t n = word_at(text, i, kLeaders);
  return n > 0 && (i + n == text.size() || !is_word(text[i + n]));
}

}  // namespace

// Blanks, a type, blanks, an optional '*', blanks, the name, blanks, then
// an optional "=" and initialiser on one line, then ";" and blanks to the end.
bool match_single_declaration(const std::string &text, Declaration *out) {
  static const char *const kTypes[] = {"int",     "float",   "string",   "object",
                                       "mixed",   "mapping", "function", "buffer"};
  size_t i = skip_spaces(text, 0);
  size_t type = word_at(text, i, kTypes);
  if (type == 0) return false;
  i = skip_spaces(text, i + type);
  if (i < text.size() && text[i] == '*') i = skip_spaces(text, i + 1);
  if (i >= text.size() || !is_word(text[i]) || (text[i] >= '0' && text[i] <= '9')) return false;
  size_t name = i;
  while (i < text.size() && is_word(text[i])) i++;
  size_t name_end = i;
  i = skip_spaces(text, i);
  size_t semi = text.rfind(';');
  if (semi == std::string::npos || semi < i || skip_spaces(text, semi + 1) != text.size()) return false;
  bool has_init = semi > i;
  if (has_init && (text[i] != '=' || text.find_first_of("\r\n", i) < semi)) return false;
  out->name = text.substr(name, name_end - name);
  out->has_init = has_init;
  out->init = has_init ? text.substr(i, semi - i) : "";
  return true;
}

SnippetMode prepare_snippet(Session *session, std::string *text) {
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  if (text->find_first_not_of(" \t") == std::string::npos) return SnippetMode::NOTHING;
  Declaration d;
  if (match_single_declaration(*text, &d)) {
    *text = d.has_init ? d.name + " " + d.init + ";" : d.name + ";";
    bool known = false;
    for (const std::string &n : session->var_names) known = known || n == d.name;
    if (!known) {
      session->var_names.push_back(d.name);
      session->saved_values.emplace_back();
    }
  }
  if (starts_like_statement(*text)) return SnippetMode::STATEMENTS;
  return SnippetMode::EXPRESSION;
}

std::string expression_text(const std::string &text) {
  size_t last = last_nonblank(text);
  if (last != std::string::npos && text[last] == ';') return text.substr(0, last);
  return text;
}

std::string statement_text(const std::string &text) {
  size_t last = last_nonblank(text);
  if (last == std::string::npos || text[last] == ';' || text[last] == '}') return text;
  std::string out = text;
  out.insert(last + 1, ";");
  return out;
}

std::string expression_body(const std::string &expr) {
  return "__tarnwick_error = catch(__tarnwick_value = (\n" + expr + "\n));";
}

std::string statement_body(const std::string &statements) {
  return "__tarnwick_error = catch {\n" + statements + "\n};";
}

std::string snippet_source(const Session &session, const std::string &body) {
  std::string src;
  for (const std::string &n : session.var_names) src += "mixed " + n + ";\n";
  src += "mixed __tarnwick_value, __tarnwick_error;\n";
  src += "mixed *__tarnwick_snapshot() {\n  return ({";
  for (size_t k = 0; k < session.var_names.size(); k++)
    src += (k ? ", " : "") + std::string("save_variable(") + session.var_names[k] + ")";
  src += "});\n}\n";
  src += "mixed *__tarnwick_outcome() {\n  return ({ __tarnwick_error, __tarnwick_value });\n}\n";
  src += "mixed __tarnwick_eval() {\n";
  for (size_t k = 0; k < session.var_names.size(); k++) {
    const std::string &saved = session.saved_values[k];
    if (saved.empty()) continue;
    src += session.var_names[k] + " = restore_variable(\"";
    for (char c : saved) {
      if (c == '\\' || c == '"') src += '\\';
      src += c;
    }
    src += "\");\n";
  }
  src += body + "\n}\n";
  return src;
}

int snippet_declaration_lines(const Session &session) {
  return static_cast<int>(session.var_names.size()) + 1;
}

std::string snippet_object_name(int n) { return "/tarnwick#" + std::to_string(n); }
