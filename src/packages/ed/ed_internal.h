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
};

// Sends text to the editing user.
void ed_send(ed_buffer_s *ed, const char *text);
void ed_sendf(ed_buffer_s *ed, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Lines (ed_buffer.cc).  Line numbers run 0 (the sentinel) to LastLn.
ed_line_s *ed_getptr(ed_buffer_s *ed, int n);
void ed_set_current(ed_buffer_s *ed, int n);
// Inserts one line (no newlines in it) after the current line and makes it
// current: 1, or ED_MEM_FAIL.
int ed_ins_line(ed_buffer_s *ed, const char *text, size_t len);
// As ed_ins_line, splitting text at newlines into one line each.
int ed_ins(ed_buffer_s *ed, const char *text, size_t len);
// Deletes from..to (clamped to 1..LastLn); the line before becomes current.
void ed_del(ed_buffer_s *ed, int from, int to);
// Whether text, cut at its newlines as ed_ins cuts it, fits within the
// buffer's bound once line n is deleted.
bool ed_fits_in_place_of(ed_buffer_s *ed, int n, const char *text, size_t len);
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
// Reads name after line `line`: 0 or a failure code.
int ed_doread(ed_buffer_s *ed, int line, const std::string &name);

// Patterns, substitution and options (ed_subst.cc).
// The pattern between delimiters at inptr, or the last one; null when none.
regexp *ed_optpat(ed_buffer_s *ed);
// The s command after its letter (or "set" after "se").
int ed_subst_command(ed_buffer_s *ed);

// Help (ed_help.cc): the help for the letter c, and the next paged screen.
void ed_print_help(ed_buffer_s *ed, char c);
void ed_print_help2(ed_buffer_s *ed);
