// Line input that runs as commands: the input buffer that the telnet parser
// fills, and the command event that takes one line per loop turn to
// "process_input", the command parser and the prompt.
#pragma once

struct interactive_t;

// Before len bytes of input are appended: compacts the buffer, or when that
// is not enough drops what it holds and discards the rest of its line.
void make_room_for_input(interactive_t *user, int len);

// Appends decoded text to the input buffer.  In line mode a backspace or
// delete erases the last whole character of its own line, never reaching
// into an earlier line still pending; ESC may become a blank.
void on_user_input(interactive_t *user, const char *data, int len);

// Skips taken and discarded input; true when input is pending.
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
