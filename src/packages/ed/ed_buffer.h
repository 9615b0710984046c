// The line editor's core: one edit buffer with its lines, marks, options and
// last pattern, fed one typed line at a time (commands with line addresses,
// or text in input mode).  The core touches no connection and no object: all
// it needs from outside -- sending text to its user, the prompt, checking
// file names, the master's answers and the write callback -- goes through the
// session's ed_host_t.  Sessions, the efuns and the emergency save are in
// ed_session.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

struct regexp;

// Option bits of ed_buffer_s::flags (the values a saved setup stores).
enum : int {
  ED_OPT_NUMBER = 0x10,
  ED_OPT_LIST = 0x20,
  ED_OPT_PRINT = 0x40,
  ED_OPT_EIGHTBIT = 0x80,
  ED_OPT_AUTOINDENT = 0x100,
  ED_OPT_EXCOMPAT = 0x200,
  ED_OPT_DPRINT = 0x400,
  ED_OPT_VERBOSE = 0x800,
  ED_OPT_ALL = 0xff0,
};

// Longest line the editor builds itself (substitution, join, reading a file,
// the indenter, autoindent input); a line typed in input mode may be longer.
constexpr int ED_MAXLINE = 2046;

// One line of the buffer; the text follows the record in the same block.
struct ed_line_s {
  int l_stat;  // ED_LINE_GLOBAL: selected by the running g/v command
  ed_line_s *l_prev, *l_next;
  size_t l_len;  // bytes of text, without the NUL
  char *l_buff() { return reinterpret_cast<char *>(this + 1); }
};
constexpr int ED_LINE_GLOBAL = 0x2;

class ed_host_t;

struct ed_buffer_s {
  ed_host_t *host = nullptr;  // owned
  // Counters of the last file read: bytes of 128 and above, NULs dropped,
  // lines cut.
  int nonascii = 0, nullchar = 0, truncated = 0;
  std::string fname;  // current file, mudlib-relative without "/"; empty: none
  int fchanged = 0;   // the buffer differs from the file
  int nofname = 0;    // the last file argument was omitted
  int mark[26] = {};  // line numbers marked with k; 0 unset; never adjusted
  regexp *oldpat = nullptr;  // owned; reused by an empty pattern
  ed_line_s *Line0 = nullptr;  // sentinel of the circular list: line 0
  int CurLn = 0;               // "."
  ed_line_s *CurPtr = nullptr;  // always the node of CurLn
  int LastLn = 0;               // "$"
  // A second line whose number every change of the buffer keeps up to date
  // (null: none): a global command leaves it where its search resumes, so
  // that finding the next selected line does not walk the buffer again.
  ed_line_s *AnchorPtr = nullptr;
  int AnchorLn = 0;
  int Line1 = 0, Line2 = 0, nlines = 0;  // addresses of the running command
  int flags = ED_OPT_EIGHTBIT;
  int appending = 0;  // input mode
  int moring = 0;     // a paged help text waits for the next typed line
  std::deque<std::string> helpout;  // remaining help screens
  int shiftwidth = 4;
  int leading_blanks = 0;  // autoindent: indentation of the next input line
  int cur_autoindent = 0;  // autoindent is on for this input mode
  int scroll_lines = 22;   // page size of z, Z and help screens
  int restricted = 0;      // the user may not name other files
  const char *inptr = nullptr;  // cursor into the command line being run
  std::string file;  // the last file-name argument, as validated
  std::string rhs;   // the last replacement of s
  // Memory held by the lines (each line's record and text); growth past
  // byte_limit is refused as out of memory.
  size_t bytes = 0;
  size_t byte_limit = SIZE_MAX;
};

// What the editor needs from the world around it.  The session layer
// implements it over a connection and the master object; tests over strings.
class ed_host_t {
 public:
  virtual ~ed_host_t() = default;
  // Text for the editing user.
  virtual void send(const char *text, size_t len) = 0;
  // True once the user's connection is gone: printing stops.
  virtual bool output_dead() { return false; }
  // The connection's prompt: ":" in command mode, "*\b" in input mode.
  virtual void set_prompt(const char *prompt) {}
  // A file name that does not begin with "/", made absolute; false: no name
  // (the command fails without a message).
  virtual bool make_path_absolute(std::string &name) = 0;
  // Checks a name (beginning with "/") for reading or writing and replaces
  // it by the mudlib-relative name to open; false: refused.
  virtual bool validate_path(std::string &name, bool for_write) = 0;
  // "set save": stores the option word; 0 done, else the failure code.
  virtual int save_setup(int value) = 0;
  // The write callback: asked before name is written (false refuses the
  // write) and told afterwards.
  virtual bool write_permitted(const std::string &name) { return true; }
  virtual void write_finished(const std::string &name) {}
  // Asked before each step of work that a command repeats for many lines
  // (each line of a global command): true stops the command there, between
  // two steps, and the user is told how far it got.
  virtual bool time_is_up() { return false; }
};

// A new empty buffer with the default options; it owns host.
ed_buffer_s *ed_new_buffer(ed_host_t *host);
// Frees the lines, the last pattern, the host and the buffer.
void ed_free_buffer(ed_buffer_s *ed);

// Session start: reads the validated file name into the empty buffer; line 1
// becomes current.  The name becomes the current name also for an
// unreadable file (a new one); a file too big to hold whole is not read and
// leaves the session without a name (either has been reported).
void ed_read_initial(ed_buffer_s *ed, const char *name);

// The line entry: one typed line (without its newline) in command or input
// mode, or the next help screen.  True when the session is to end ("Exit
// from ed." has been sent).
bool ed_feed_line(ed_buffer_s *ed, const char *line);

// Re-indents the whole buffer as LPC: 0 done, -2 stopped by an error (which
// has been reported), -7 stopped at a line whose new indentation does not
// fit within the buffer's bound (the lines before it are re-indented).
int ed_indent_code(ed_buffer_s *ed);

// Writes lines from..to to name (mudlib-relative), appending or truncating:
// 0, or -2 after a reported failure.  Used by w, x and the emergency save.
int ed_write_lines(ed_buffer_s *ed, int from, int to, const std::string &name, bool append);
