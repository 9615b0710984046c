// Run-time warnings in the form of compiler diagnostics.
#include "compiler/internal/smart_log.h"

#include <algorithm>
#include <string>

#include "base/internal/log.h"
#include "compiler/internal/compiler.h"
#include "compiler/internal/lexer.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/master.h"

namespace {

// A longer source line is cut to its first 117 characters and "...".
constexpr size_t kMaxContext = 120;
constexpr size_t kKeptWhenCut = 117;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line the scanner is reading, without its indentation, and the column
// of the scanner's position in it.
struct source_context_t {
  std::string line;  // empty when there is nothing to show
  size_t caret = 0;
};

source_context_t source_context() {
  const char *start, *end, *pos;
  char held;
  if (!lpc_lex_top_buffer_view(&start, &end, &pos, &held)) return {};
  if (pos > end) pos = end;
  // Forward no more is read than the context shows: a warning on a line of
  // megabytes costs what it costs on a short one.
  const char *s = lpc_lex_line_start(start, pos);
  const char *limit = std::min(end, std::max(pos, s + kMaxContext) + 1);
  // The NUL at the position is where the scanner keeps its set-aside
  // character; when that character is a line feed the line ends there.
  const char *e = pos;
  while (e < limit) {
    char c = (e == pos && *e == '\0') ? held : *e;
    if (c == '\n' || (c == '\0' && e != pos)) break;
    e++;
  }
  size_t len = e - s;
  if (len == 0) return {};
  bool cut = len > kMaxContext;
  std::string text(s, cut ? kKeptWhenCut : len);
  if (cut) text += "...";
  size_t offset = pos - s;
  if (offset < text.size() && text[offset] == '\0' && held) text[offset] = held;

  size_t lead = 0;
  while (lead < text.size() && is_blank(text[lead])) lead++;
  size_t tail = text.size();
  while (tail > lead && is_blank(text[tail - 1])) tail--;
  if (tail == lead) return {};
  text = text.substr(lead, tail - lead);
  size_t caret = cut ? text.size() : (offset >= lead ? offset - lead : 0);
  return {text, caret};
}

}  // namespace

void smart_log(const char *file, int line, const char *message) {
  // The master is handed the text as it is.  The debug log's copy escapes
  // the file name and the message, which callers chose; the source line
  // keeps one byte per column there, so that the caret stays under its
  // character.
  std::string text = "/" + std::string(file) + ":" + std::to_string(line) + ": warning: " +
                     message + "\n";
  debug_message("/%s:%d: warning: %s\n", logged_text(file).c_str(), line,
                logged_message(message).c_str());
  if (pragmas & PRAGMA_ERROR_CONTEXT) {
    source_context_t context = source_context();
    if (!context.line.empty()) {
      std::string caret_line = "  " + std::string(context.caret, ' ') + "^\n";
      debug_message("  %s\n%s", logged_source_line(context.line).c_str(), caret_line.c_str());
      text += "  " + context.line + "\n" + caret_line;
    }
  }
  if (g_compile.vm_context) {
    push_malloced_string(add_slash(file));
    copy_and_push_string(text.c_str());
    safe_apply_master_ob(APPLY_LOG_ERROR, 2);
  }
}
