// Line input that runs as commands: the input buffer that the telnet parser
// fills, and the command event that takes one line per loop turn to
// "process_input", the command parser and the prompt.
#pragma once

#include <string>
#include <vector>

struct interactive_t;

// Appends decoded text to the input buffer.  In line mode a backspace or
// delete erases the last whole character of its own line, never reaching
// into an earlier line still pending; ESC may become a blank.  At the
// buffer's end, taken input is compacted away, or else the line that cannot
// fit is discarded up to its line end, with it; complete lines stay.
void on_user_input(interactive_t *user, const char *data, int len);

// What one read appended, for the copy its snooper gets: from where in the
// buffer, and where NULs went in that nobody typed (the marks that close a
// line end).  Both follow the text when the buffer is compacted.
struct input_echo_t {
  int from = 0;
  std::vector<int> marks;
};
// The text appended since echo.from as typed and edited: without the marks.
std::string echoed_input(const interactive_t *user, const input_echo_t &echo);

// Skips taken input and the NULs that close line ends; true when input is
// pending.
bool clean_buf(interactive_t *user);
// True when a complete command is buffered.
bool cmd_in_buf(interactive_t *user);
// After input was appended: marks the record ready and schedules the command
// event when a complete command is buffered.
void schedule_ready_command(interactive_t *user);

// Releases the pending input_to or get_char handler, its object reference
// and its carried values.
void release_input_to(interactive_t *user);

// The callback of the command event (the record is arg): one command per
// run, to the editor, a pending input_to or "process_input" and the command
// parser, then the prompt; re-armed while commands remain.
void on_user_command(int fd, short what, void *arg);
