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

// Releases the pending input_to or get_char handler, its object reference
// and its carried values.
void release_input_to(interactive_t *user);

// The callback of the command event (the record is arg): one command per
// run, to the editor, a pending input_to or "process_input" and the command
// parser, then the prompt; re-armed while commands remain.
void on_user_command(int fd, short what, void *arg);

// Client modes around input_to and get_char (no-ops without a telnet state;
// each flushes except telnet_send_ga).
namespace telnet_interim {
void telnet_echo_off(interactive_t *user);  // IAC WILL ECHO: the client stops echoing
void telnet_echo_on(interactive_t *user);   // IAC WONT ECHO
void set_linemode(interactive_t *user);
void set_charmode(interactive_t *user);
void telnet_send_ga(interactive_t *user);
}  // namespace telnet_interim
