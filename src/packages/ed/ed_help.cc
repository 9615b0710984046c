// The editor's help: a text per command, the option help, and the general
// help paged in screens of the session's page size.
#include <cstdio>
#include <cstring>
#include <string>

#include "packages/ed/ed_internal.h"

namespace {

// Answers a help request either with one text for a single letter or with the general help cut
// into screens. ed_print_help makes that choice: a letter from the fixed table, or z, Z and s, is
// dealt with at once, and any other character gets the text general_help builds for this session.
// That text is queued in ed->helpout, and ed_print_help2 sends the front screen and drops it, so
// each further call shows the next one. The buffer carries the state between calls: helpout holds
// the screens still to come, and moring is 1 while there are some.
struct command_help_t {
  char letter;
  const char *text;
};

// Searched from the top by exact letter, so 'a' and 'A' are separate entries and the order is
// free. The texts go out through ed_send, not as formats, so they can't hold a computed number; z
// and Z, which show line counts, are therefore handled in ed_print_help. A letter without an
// entry, such as 'w' or '=', leads to the general help.
const command_help_t command_help[] = {
    {'/',
     "Command: /   Usage: /pattern\n"
     "Locates the first line after the current line that matches the pattern\n"
     "and makes it current, searching around from the end to the start.\n"},
    {'?',
     "Command: ?   Usage: ?pattern\n"
     "Locates the first line before the current line that matches the pattern\n"
     "and makes it current, searching around from the start to the end.\n"},
    {'A',
     "Command: A   Usage: A\n"
     "Like 'a', with the autoindent option inverted for this input.\n"},
    {'I',
     "Command: I   Usage: I\n"
     "Re-indents the whole buffer as LPC code with the current shiftwidth.\n"
     "Lines starting with '#' and the lines of text blocks are left alone.\n"
     "Indentation stops at unterminated strings, at nesting that is too deep\n"
     "and at lines that would grow too long; mismatched brackets and\n"
     "parentheses show as odd indentation.\n"},
    {'Q',
     "Command: Q   Usage: Q\n"
     "Quits the editor even if the buffer was changed and not saved.\n"},
    {'a',
     "Command: a   Usage: a\n"
     "Appends lines after the current line.  Type a line holding only '.'\n"
     "to end the input.\n"},
    {'c',
     "Command: c   Usage: c\n"
     "Deletes the line(s) and reads replacement lines as 'a' does.  Type a\n"
     "line holding only '.' to end the input.\n"},
    {'d',
     "Command: d   Usage: d  or [range]d\n"
     "Deletes the current line, or the lines in the range.\n"},
    {'g',
     "Command: g   Usage: g/re/p\n"
     "Runs the command after the pattern on every line that matches it.\n"
     "Any command that does not read input lines can be used in place of p.\n"},
    {'h',
     "Command: h   Usage: h  or hc (where c is a command)\n"
     "Shows the help for the editor or for one command.\n"},
    {'i',
     "Command: i   Usage: i\n"
     "Inserts lines before the current line.  Type a line holding only '.'\n"
     "to end the input.\n"},
    {'j',
     "Command: j   Usage: j or [range]j\n"
     "Joins the current line and the next, or the lines in the range, into\n"
     "one line.\n"},
    {'k',
     "Command: k   Usage: kc  (where c is a character)\n"
     "Marks the current line with the letter c; 'c then addresses it.\n"},
    {'l',
     "Command: l   Usage: l  or  [range]l\n"
     "Prints lines with control characters shown and a '$' at each end.\n"},
    {'m',
     "Command: m   Usage: mADDRESS or [range]mADDRESS\n"
     "Moves the line(s) after the line ADDRESS; 0 moves them to the top.\n"},
    {'n',
     "Command: n   Usage: n\n"
     "Toggles line numbering.\n"},
    {'p',
     "Command: p   Usage: p  or  [range]p\n"
     "Prints the current line, or the lines in the range.\n"},
    {'q',
     "Command: q   Usage: q\n"
     "Quits the editor; refuses when the buffer was changed and not saved.\n"},
    {'t',
     "Command: t   Usage: tADDRESS or [range]tADDRESS\n"
     "Copies the line(s) after the line ADDRESS; 0 copies them to the top.\n"},
    {'v',
     "Command: v   Usage: v/re/p\n"
     "Runs the command after the pattern on every line that does not match.\n"},
    {'x',
     "Command: x   Usage: x\n"
     "Saves the buffer to the current file and quits the editor.\n"},
};

const char *option_help =
    "Command: set   Usage: set  or  set option  or  set nooption\n"
    "Without an argument the settings are listed.  The options:\n"
    "  number        line numbers when printing and in input mode\n"
    "  list          a '$' after each printed line\n"
    "  print         print the line after a substitution\n"
    "  eightbit      keep bytes of 128 and above when reading files\n"
    "  autoindent    indent new lines like the one before\n"
    "  excompatible  group patterns with \\( and \\)\n"
    "  dprint        print the new current line after 'd'\n"
    "  verbose       report names and counts when reading files\n"
    "A 'no' in front of an option name turns it off.\n"
    "set save             keeps the settings for the next session\n"
    "set shiftwidth <digit>  sets the indentation step\n";

// The general help: one line per command.
std::string general_help(ed_buffer_s *ed) {
  // The text is put together in pieces so that a restricted session doesn't list e, E, f, w and W.
  // Each entry must end in a newline, because the paging counts newlines and nothing else.
  std::string text =
      "Help for Ed  (V 2.0)\n"
      "---------------------\n"
      "Commands\n"
      "--------\n"
      "/\tsearch forward for pattern \n"
      "?\tsearch backward for a pattern \n"
      "=\tshow current line number \n"
      "a\tappend text starting after this line \n"
      "A\tlike 'a' but with inverse autoindent mode \n"
      "c\tchange current line, query for replacement text \n"
      "d\tdelete line(s) \n";
  if (!ed->restricted) {
    text +=
        "e\treplace this file with another file \n"
        "E\tsame as 'e' but works if file has been modified \n"
        "f\tshow/change current file name \n";
  }
  text +=
      "g\tSearch and execute command on any matching line. \n"
      "h\thelp file (display this message) \n"
      "i\tinsert text starting before this line \n"
      "I\tindent the entire code \n"
      "j\tjoin lines together \n"
      "k\tmark this line with a character - later referenced as 'a \n"
      "l\tlist line(s) with control characters displayed \n"
      "m\tmove line(s) to specified line \n"
      "n\ttoggle line numbering \n"
      "O\tsame as 'i' \n"
      "o\tsame as 'a' \n"
      "p\tprint line(s) in range \n"
      "q\tquit editor \n"
      "Q\tquit editor even if file modified and not saved \n"
      "r\tread file into editor at end of file or behind the given line \n"
      "s\tsearch and replace \n"
      "set\tquery, change or save option settings \n"
      "t\tmove copy of line(s) to specified line \n"
      "v\tSearch and execute command on any non-matching line. \n"
      "x\tsave file and quit \n";
  if (!ed->restricted) {
    text +=
        "w\twrite to current file (or specified file) \n"
        "W\tlike the 'w' command but appends instead \n";
  }
  // Only these lines depend on the page size. With scroll_lines at 22 they read 21 lines for z and
  // 26 for Z, the same sums ed_print_help uses for the two letters.
  char tail[512];
  std::snprintf(tail, sizeof tail,
                "z\tdisplay %d lines, possible args are . + - -- \n"
                "Z\tdisplay %d lines, possible args are . + - -- \n"
                "\nFor further information type 'hc' where c is the command \n"
                "that help is desired for. \n",
                ed->scroll_lines - 1, ed->scroll_lines + 4);
  text += tail;
  // The pieces above come to far less than 8192 bytes, so this bound matters only if the list
  // grows a lot; it would then cut in the middle of a line.
  if (text.size() > 8192) text.resize(8192);
  return text;
}

}  // namespace

void ed_print_help(ed_buffer_s *ed, char c) {
  for (const command_help_t &h : command_help) {
    if (h.letter == c) {
      ed_send(ed, h.text);
      return;
    }
  }
  // This is 0 or less when scroll_lines is 1 or less; the paging below guards against that, while
  // the z text prints the number as it is.
  int lines = ed->scroll_lines - 1;
  if (c == 'z') {
    ed_sendf(ed,
             "Command: z   Usage: z  or  z-  or  z--  or  z.\n"
             "Displays %d lines starting at the current line.\n"
             "If the command is 'z.' then %d lines are displayed being\n"
             "centered on the current line. The command 'z-' displays\n"
             "the %d lines before the current line. The command 'z--' displays\n"
             "the %d lines prior to what 'z-' shows.\n",
             lines, lines, lines, lines);
    return;
  }
  if (c == 'Z') {
    int big = ed->scroll_lines + 4;
    ed_sendf(ed,
             "Command: Z   Usage: Z  or  Z-  or Z.\n"
             "Displays %d lines starting at the current line.\n"
             "If the command is 'Z.' then %d lines are displayed being\n"
             "centered on the current line. The command 'Z-' displays\n"
             "the %d lines before the current line.\n",
             big, big, big);
    return;
  }
  if (c == 's') {
    // inptr has to stand on the 's' here, since the two characters after it are compared to
    // recognise "set".
    if (std::strncmp(ed->inptr + 1, "et", 2) == 0) ed_send(ed, option_help);
    return;
  }
  // The general help, in screens of scroll_lines - 1 lines.
  std::string text = general_help(ed);
  // Screens left over from an earlier help that was not read to its end would otherwise come out
  // ahead of the new ones.
  ed->helpout.clear();
  // count is already 1 at the first newline, so a limit of 0 or less would never be met and the
  // whole text would go out as one screen. The least is one line per screen.
  int per_screen = lines > 0 ? lines : 1;
  size_t start = 0;
  int count = 0;
  for (size_t i = 0; i < text.size(); i++) {
    // count moves only on a newline, and that newline stays with the screen it ends. With
    // scroll_lines at 22, the 41 lines of an unrestricted session give a first screen of 21 lines
    // and leave 20.
    if (text[i] == '\n' && ++count == per_screen) {
      ed->helpout.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
      count = 0;
    }
  }
  // Takes the lines after the last full screen, 20 in that example. When the lines divide evenly,
  // start equals the text's size and no empty screen is queued.
  if (start < text.size()) ed->helpout.push_back(text.substr(start));
  ed_print_help2(ed);
}

// Sends at most one screen per call. With an empty queue it sends nothing and just sets moring to
// 0.
void ed_print_help2(ed_buffer_s *ed) {
  if (!ed->helpout.empty()) {
    // The pointer belongs to the front element, so the send has to come before the pop that
    // destroys it.
    ed_send(ed, ed->helpout.front().c_str());
    ed->helpout.pop_front();
  }
  // Tested again after the pop, so the last screen goes out without the prompt and clears moring.
  if (!ed->helpout.empty()) {
    ed_send(ed, "--Return to continue--");
    ed->moring = 1;
  } else {
    ed->moring = 0;
  }
}
