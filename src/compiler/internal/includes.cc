#include "compiler/internal/includes.h"

#include <fcntl.h>

#include <cstring>

#include "base/internal/file.h"
#include "base/internal/rc.h"
#include "base/internal/regular_file.h"
#include "base/internal/stralloc.h"
#include "compiler/internal/compiler.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/macros.h"
#include "compiler/internal/preprocessor.h"
#include "compiler/internal/scratchpad.h"
#include "compiler/internal/source_stream.h"

include_file_hook_t hook_master_include_file;
include_path_check_t hook_include_path_check;
include_path_hook_t hook_master_include_path;
std::vector<std::string> inc_list;
std::vector<std::string> inc_path;

// Walks path one segment at a time: "." is skipped, ".." drops the last
// component (nothing at the root), a '/' where a segment would begin
// restarts at the root.  The result never begins with '/'.
static std::string walk_segments(std::string_view path) {
  std::string out;
  size_t i = 0;
  while (i <= path.size()) {
    if (i < path.size() && path[i] == '/') {
      out.clear();
      i++;
      continue;
    }
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(i, end - i);
    if (seg == "..") {
      size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (!seg.empty() && seg != ".") {
      if (!out.empty()) out += '/';
      out += seg;
    }
    i = end + 1;
  }
  return out;
}

std::string resolve_include_name(const char *includer, std::string_view name) {
  std::string dir;
  if (name.empty() || name[0] != '/') {
    const char *slash = includer ? std::strrchr(includer, '/') : nullptr;
    if (slash) dir.assign(includer, slash - includer);
  }
  return walk_segments(dir.empty() ? std::string(name) : dir + "/" + std::string(name));
}

// Opens a candidate after the master's check; -1 when refused or missing.
// The candidate goes to the check as built (an include directory written
// with a trailing '/' gives "dir//name", which the file system reads as
// "dir/name"); every path opened stays inside the mudlib directory.
static int open_candidate(const std::string &candidate) {
  std::string path = candidate;
  if (hook_include_path_check) {
    std::optional<std::string> checked = hook_include_path_check(candidate);
    if (!checked) return -1;
    path = *checked;
  }
  // The master's check drops one leading '/'; without a master nothing did.
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  if (!legal_path(path.c_str())) return -1;
  return open_regular_file(path.empty() ? "." : path.c_str(), O_RDONLY);
}

// Each include directory in turn: candidate = directory + "/" + name, with
// no segment walk (a doubled '/' here does not restart at the root).
static int search_include_dirs(const std::string &name, std::string &found) {
  if (name.find("..") != std::string::npos) return -1;
  for (const std::string &dir : inc_path) {
    std::string candidate = dir + "/" + name;
    int fd = open_candidate(candidate);
    if (fd >= 0) {
      found = candidate;
      return fd;
    }
  }
  return -1;
}

// Enters the include named name: its prepared text, the first window of
// the file that stream reads in pieces when given.
static void enter_include(const std::string &name, char *text, size_t length, source_stream_t *stream,
                          void *scanner) {
  int line = lpc_lex_current_line_ref();
  inc_stack.push_back({line, current_file, current_file_id});
  save_file_info(current_file_id, line - 1 - current_line_saved);
  current_line_base += line - 1;
  current_line_saved = 0;
  try {
    current_file = make_shared_string(name.c_str());
    current_file_id = add_program_file(name.c_str());
  } catch (...) {
    source_stream_close(stream);
    throw;
  }
  if (stream) lpc_lex_push_stream(stream, BUF_INCLUDE, scanner);
  else lpc_lex_push_prepared_buffer(text, length + 2, BUF_INCLUDE, scanner);
}

void lpc_lex_handle_include(std::string_view operand, void *scanner) {
  std::string spec(trim(operand));
  if (spec.empty()) {
    lexerror("Bad #include directive");
    return;
  }
  if (spec.size() < 2 || (spec[0] != '"' && spec[0] != '<')) {
    spec = std::string(trim(lpc_lex_expand_string(spec)));
    if (spec.size() <= 1 || (spec[0] != '"' && spec[0] != '<')) {
      lexerror("Bad #include directive");
      return;
    }
  }
  char close = spec[0] == '"' ? '"' : '>';
  size_t end = spec.find(close, 1);
  if (end == std::string::npos) {
    lexerror("Bad #include directive");
    return;
  }
  std::string name = spec.substr(1, end - 1);
  if (inc_stack.size() >= MAX_INCLUDE_DEPTH) {
    lexerror("#include nested too deeply");
    return;
  }
  bool quoted = spec[0] == '"';
  if (g_compile.vm_context && hook_master_include_file) {
    const char *main_file = g_compile.filename ? g_compile.filename : current_file;
    include_answer_t a =
        hook_master_include_file(normalize_filename(main_file), normalize_filename(current_file), name);
    switch (a.kind) {
      case include_answer_t::NONE:
        break;
      case include_answer_t::NAME:
        if (a.name != name) {
          name = a.name;
          quoted = true;
        }
        break;
      case include_answer_t::CONTENT: {
        std::string joined;
        for (const std::string &l : a.lines) {
          joined.append(l.c_str());  // an element ends at its first NUL
          joined += '\n';
        }
        std::pair<char *, size_t> t = scratch_prepare_text(joined.data(), joined.size());
        if (joined.empty()) {
          t = scratch_prepare_text("\n", 1);
        }
        enter_include(name, t.first, t.second, nullptr, scanner);
        return;
      }
      case include_answer_t::BAD_CONTENT:
        lexerror(("master::include_file: content for '" + name +
                  "' must be an array of strings").c_str());
        return;
      case include_answer_t::DENIED:
        lexerror(("#include of '" + name + "' denied by master::include_file").c_str());
        return;
    }
  }
  std::string found;
  int fd = -1;
  if (quoted) {
    found = resolve_include_name(current_file, name);
    fd = open_candidate(found);
  }
  if (fd < 0) fd = search_include_dirs(name, found);
  if (fd < 0) {
    lexerror(("Cannot #include " + name).c_str());
    return;
  }
  // A long include is read in pieces by its buffer, which closes it when
  // popped; a short one is read whole and closed.
  source_text_t text;
  if (!source_open(fd, true, &text)) {
    lexerror(source_failure_message(text.changed, true));
    return;
  }
  enter_include(found, text.text, text.length, text.stream, scanner);
}

void pp_include_global_file(void *scanner) {
  const char *g = config_str[CFG_GLOBAL_INCLUDE_FILE];
  if (g && *g) lpc_lex_handle_include(g, scanner);
}
