// Shell snippets as text: declarations, modes and the generated source.
#include "shell/snippet_source.h"

#include <regex>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Index of the last character that is not blank, or npos.
size_t last_nonblank(const std::string &s) {
  for (size_t k = s.size(); k > 0; k--)
    if (!is_blank(s[k - 1])) return k - 1;
  return std::string::npos;
}

const std::regex &declaration_pattern() {
  static const std::regex re(
      R"(^\s*(?:int|float|string|object|mixed|mapping|function|buffer)\s*\*?\s*([A-Za-z_]\w*)\s*(=.*)?;\s*$)");
  return re;
}

const std::regex &statement_leader() {
  static const std::regex re(R"(^\s*(if|for|while|do|switch|return|break|continue|\{)\b)");
  return re;
}

}  // namespace

bool match_single_declaration(const std::string &text, Declaration *out) {
  std::smatch m;
  if (!std::regex_match(text, m, declaration_pattern())) return false;
  out->name = m[1].str();
  out->has_init = m[2].matched;
  out->init = out->has_init ? m[2].str() : "";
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
  if (std::regex_search(*text, statement_leader())) return SnippetMode::STATEMENTS;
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
