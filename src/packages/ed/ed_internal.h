// What the editor's own files share: the result codes of its operations, the
// buffer's line operations, and the parts of a command that other files run.
#pragma once

#include <string>

#include "packages/ed/ed_buffer.h"

// Result codes; the line entry turns each into its message (ed_error_text).
enum : int {
  ED_EXIT = -1,
  ED_FAILED = -2,
  ED_CHANGED = -4,
  ED_SET_FAIL = -5,
  ED_SUB_FAIL = -6,
  ED_MEM_FAIL = -7,
  ED_UNRECOG = -8,
  ED_BAD_RANGE = -9,
  ED_BAD_LINE = -10,
  ED_SYNTAX = -11,
  ED_RANGE_ILLEGAL = -12,
  ED_RESTRICTED = -13,
  ED_LINES_ILLEGAL = -14,
  ED_FILE_FAIL = -15,
  ED_MARK = -16,
  ED_BAD_PATTERN = -17,
  ED_BAD_REPLACE = -18,
  ED_BAD_DEST = -19,
  ED_EOF = -20,
  ED_SEARCH_FAIL = -21,
  ED_NO_ADDRESS = -22,
  // A file too big for the buffer's bound was not read (the user has been
  // told why); reported as a failed command.
  ED_NOT_HELD = -23,
};

// Sends text to the editing user.
void ed_send(ed_buffer_s *ed, const char *text);
void ed_sendf(ed_buffer_s *ed, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Lines (ed_buffer.cc).  Line numbers run 0 (the sentinel) to LastLn.
// What a line of len bytes of text holds in memory, as the bound counts it.
inline size_t ed_line_bytes(size_t len) { return sizeof(ed_line_s) + len + 1; }
ed_line_s *ed_getptr(ed_buffer_s *ed, int n);
void ed_set_current(ed_buffer_s *ed, int n);
// Inserts one line (no newlines in it) after the current line and makes it
// current: 1, or ED_MEM_FAIL.
int ed_ins_line(ed_buffer_s *ed, const char *text, size_t len);
// As ed_ins_line, splitting text at newlines into one line each; all of them
// or, with ED_MEM_FAIL, none.
int ed_ins(ed_buffer_s *ed, const char *text, size_t len);
// Deletes from..to (clamped to 1..LastLn); the line before becomes current.
void ed_del(ed_buffer_s *ed, int from, int to);
// The memory lines from..to hold.
size_t ed_range_bytes(ed_buffer_s *ed, int from, int to);
// What the buffer's bound leaves for new lines once `freed` bytes of its
// lines are gone.
size_t ed_room(ed_buffer_s *ed, size_t freed);

// Lines made apart from the buffer.  A command builds all of its new text
// first and links it in only when the whole of it fits, so that a refusal
// leaves the buffer as it was.  Lines never linked in are freed with it.
class ed_new_lines_t {
 public:
  // room: the memory the lines may take together.
  explicit ed_new_lines_t(size_t room) : room_(room) {}
  ~ed_new_lines_t();
  ed_new_lines_t(const ed_new_lines_t &) = delete;
  ed_new_lines_t &operator=(const ed_new_lines_t &) = delete;

  // Adds one line (no newlines in it): false when it would pass the room
  // (full() then tells) or memory runs out.
  bool add(const char *text, size_t len);
  // Adds text cut at its newlines into one line each.
  bool add_split(const char *text, size_t len);
  bool full() const { return full_; }
  int count() const { return count_; }
  size_t bytes() const { return bytes_; }

 private:
  friend void ed_splice(ed_buffer_s *ed, int after, ed_new_lines_t &lines);
  ed_line_s *first_ = nullptr, *last_ = nullptr;
  int count_ = 0;
  size_t bytes_ = 0;
  size_t room_;
  bool full_ = false;
};
// Links the lines in after line `after` (they leave `lines`); the last of
// them becomes current, or line `after` when there are none.
void ed_splice(ed_buffer_s *ed, int after, ed_new_lines_t &lines);

// Puts text in place of line n's text (same number, same marks).
int ed_replace_line(ed_buffer_s *ed, int n, const std::string &text);
void ed_doprnt(ed_buffer_s *ed, int from, int to);
int ed_join(ed_buffer_s *ed, int first, int last);
int ed_move(ed_buffer_s *ed, int dest);
int ed_transfer(ed_buffer_s *ed, int dest);
// Indentation width of text: blanks 1, tabs to the next multiple of 8, at
// most 2047.
int ed_indent_width(const char *text);

// Files (ed_files.cc).
// The file-name argument at inptr, validated: true with the name in ed->file.
bool ed_getfn(ed_buffer_s *ed, bool for_write);
// Reads name after line `line`, or in place of the whole buffer: 0, or a
// failure code (ED_FAILED: unreadable, the buffer untouched; ED_NOT_HELD or
// ED_MEM_FAIL: the file does not fit whole, the buffer untouched).
int ed_doread(ed_buffer_s *ed, int line, const std::string &name, bool replace);

// Patterns, substitution and options (ed_subst.cc).
// The pattern between delimiters at inptr, or the last one; null when none.
regexp *ed_optpat(ed_buffer_s *ed);
// The s command after its letter (or "set" after "se").
int ed_subst_command(ed_buffer_s *ed);

// Help (ed_help.cc): the help for the letter c, and the next paged screen.
void ed_print_help(ed_buffer_s *ed, char c);
void ed_print_help2(ed_buffer_s *ed);
