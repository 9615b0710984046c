// Line input that runs as commands: bytes of a telnet connection through the
// telnet parser into the input buffer, and the command event that takes one
// line per loop turn to "process_input", the command parser and the prompt.
#pragma once

struct evbuffer;
struct interactive_t;

// Gives a telnet connection its parser state.
void init_telnet_input(interactive_t *user);

// Takes the stream's bytes into the telnet parser.
void read_command_input(interactive_t *user, evbuffer *in);

// Feeds received bytes of a telnet connection through its parser.
void comm_telnet_received(interactive_t *user, const char *data, int len);

// Appends decoded text to the input buffer (backspace and ESC handling).
void on_user_input(interactive_t *user, const char *data, int len);

// Skips taken and discarded input; true when input is pending.
bool clean_buf(interactive_t *user);
// True when a complete command is buffered.
bool cmd_in_buf(interactive_t *user);

// The callback of the command event (the record is arg).
void on_user_command(int fd, short what, void *arg);
