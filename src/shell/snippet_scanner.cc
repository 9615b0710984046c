// Bracket balance of shell input, skipping comments and literals.
#include "shell/snippet_scanner.h"

// Steps over comments and quoted literals whole, so brackets inside them never count, and judges a
// separate tally per bracket kind at the end.
bool snippet_complete(std::string_view text) {
  size_t n = text.size();
  int parens = 0, brackets = 0, braces = 0;
  for (size_t i = 0; i < n; i++) {
    char c = text[i];
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      size_t nl = text.find('\n', i);
      if (nl == std::string_view::npos) break;
      i = nl;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      if (n - i < 4) return false;
      size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 1;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      // A backslash skips the next character too, so an escaped quote does not close the literal;
      // k can overshoot n.
      size_t k = i + 1;
      while (k < n && text[k] != c) k += text[k] == '\\' ? 2 : 1;
      if (k >= n) return false;
      i = k;
      continue;
    }
    switch (c) {
      case '(': parens++; break;
      case ')': parens--; break;
      case '[': brackets++; break;
      case ']': brackets--; break;
      case '{': braces++; break;
      case '}': braces--; break;
      default: break;
    }
  }
  // Surplus closers pass: "())" leaves parens at -1, while "(]" leaves it at 1 and is incomplete.
  return parens <= 0 && brackets <= 0 && braces <= 0;
}
