// The editor's files: the file-name argument of a command, reading a file
// into the buffer and writing lines out.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/internal/file_replace.h"
#include "base/internal/regular_file.h"
#include "packages/ed/ed_internal.h"

namespace {

bool is_name_end(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// One line of fp into line (without its newline).  NULs are dropped, bytes
// of 128 and above lose their top bit unless eightbit is on, a line of 2047
// characters or more is cut to 2046.  The characters read (a newline counts
// one, a cut line 2047), 0 at the end of the file.
size_t egets(ed_buffer_s *ed, FILE *fp, std::string &line) {
  line.clear();
  bool cut = false;
  int c;
  while ((c = getc_unlocked(fp)) != EOF && c != '\n') {
    if (c == 0) {
      ed->nullchar++;
      continue;
    }
    if (c >= 128) {
      ed->nonascii++;
      if (!(ed->flags & ED_OPT_EIGHTBIT)) c &= 0x7f;
    }
    if (cut) continue;
    line += static_cast<char>(c);
    if (line.size() >= ED_MAXLINE + 1) {
      line.resize(ED_MAXLINE);
      ed_send(ed, "truncating line\n");
      ed->truncated++;
      cut = true;
    }
  }
  size_t n = cut ? ED_MAXLINE + 1 : line.size();
  if (c == '\n') return n + 1;
  if (n > 0 || cut) ed_send(ed, "[Incomplete last line]\n");
  return n;
}

class file_closer {
 public:
  explicit file_closer(FILE *fp) : fp_(fp) {}
  ~file_closer() {
    if (fp_) std::fclose(fp_);
  }

 private:
  FILE *fp_;
};

}  // namespace

bool ed_getfn(ed_buffer_s *ed, bool for_write) {
  std::string name;
  if (*ed->inptr == '\n') {
    ed->nofname = 1;
    if (ed->fname.empty()) {
      ed_send(ed, "no file name\n");
      return false;
    }
    name = "/" + ed->fname;
  } else {
    ed->nofname = 0;
    while (*ed->inptr == ' ' || *ed->inptr == '\t') ed->inptr++;
    while (!is_name_end(*ed->inptr) && name.size() < 255) name += *ed->inptr++;
    if (name.empty()) {
      ed_send(ed, "Bad file name.\n");
      return false;
    }
    if (name[0] != '/') {
      if (!ed->host->make_path_absolute(name)) return false;
      if (name.size() > 255) name.resize(255);
    }
  }
  if (!ed->host->validate_path(name, for_write)) return false;
  if (name.size() > 255) name.resize(255);
  if (name.empty() || name == ".") {
    ed_send(ed, "no file name\n");
    return false;
  }
  ed->file = name;
  return true;
}

int ed_doread(ed_buffer_s *ed, int line, const std::string &name, bool replace) {
  ed->nonascii = ed->nullchar = ed->truncated = 0;
  if (ed->flags & ED_OPT_VERBOSE) ed_sendf(ed, "\"%s\" ", name.c_str());
  FILE *fp = fopen_regular_file(name.c_str(), "r");
  if (!fp) {
    ed_sendf(ed, "%s isn't readable.\n", name.c_str());
    return ED_FAILED;
  }
  file_closer closer(fp);
  // The file is read whole before the buffer changes: a part of a file
  // taken for the whole would be written back over it, cut.
  ed_new_lines_t lines(ed_room(ed, replace ? ed->bytes : 0));
  unsigned bytes = 0;
  std::string text;
  size_t n;
  while ((n = egets(ed, fp, text)) > 0) {
    if (!lines.add(text.data(), text.size())) {
      if (!lines.full()) return ED_MEM_FAIL;
      ed_sendf(ed, "%s is too big for the editor: not read.\n", name.c_str());
      return ED_NOT_HELD;
    }
    bytes += static_cast<unsigned>(n);
  }
  if (ed->flags & ED_OPT_VERBOSE) {
    ed_sendf(ed, "%u lines %u bytes", static_cast<unsigned>(lines.count()), bytes);
    if (ed->nonascii) ed_sendf(ed, " [%d non-ascii]", ed->nonascii);
    if (ed->nullchar) ed_sendf(ed, " [%d nul]", ed->nullchar);
    if (ed->truncated) ed_sendf(ed, " [%d lines truncated]", ed->truncated);
    ed_send(ed, "\n");
  }
  if (replace) ed_del(ed, 1, ed->LastLn);
  ed_splice(ed, replace ? 0 : line, lines);
  return 0;
}

int ed_write_lines(ed_buffer_s *ed, int from, int to, const std::string &name, bool append) {
  if (!ed->host->write_permitted(name)) return ED_FAILED;
  if (!ed->restricted) ed_sendf(ed, "\"/%s\" ", name.c_str());
  if (from < 1) from = 1;
  if (to > ed->LastLn) to = ed->LastLn;
  off_t total = 0;
  ed_line_s *first = ed_getptr(ed, from), *p = first;
  for (int n = from; n <= to; n++, p = p->l_next) total += static_cast<off_t>(p->l_len + 1);
  // The old text stays until the new one is all in: `w` replaces the file
  // as write_file does, `W` appends and takes back its own bytes when it
  // fails.  The file is settled before the callback hears of it.
  int err = 0;
  unsigned lines = 0, bytes = 0;
  {
    file_append_t appender;
    file_replace_t replacer;
    file_writer_t &out = append ? static_cast<file_writer_t &>(appender) : replacer;
    if (!out.open(name.c_str())) {
      if (ed->restricted) {
        ed_send(ed, "Couldn't open file for writing!\n");
      } else {
        ed_sendf(ed, "%s can't be opened for writing!\n", name.c_str());
      }
      return ED_FAILED;
    }
    if (append) err = appender.reserve(static_cast<size_t>(total));
    std::string block;  // lines go out a block at a time
    p = first;
    for (int n = from; n <= to && !err; n++, p = p->l_next) {
      block.append(p->l_buff(), p->l_len).push_back('\n');
      lines++;
      bytes += static_cast<unsigned>(p->l_len + 1);
      if (block.size() >= 65536 || n == to) {
        if (!out.write(block.data(), block.size())) err = errno;
        block.clear();
      }
    }
    if (!err && !out.commit()) err = errno;
  }
  if (err) ed_sendf(ed, "file write error: %s; the file is unchanged\n", std::strerror(err));
  int result = err ? ED_FAILED : 0;
  if (!ed->restricted && result == 0) ed_sendf(ed, "%u lines %u bytes\n", lines, bytes);
  ed->host->write_finished(name);
  return result;
}
