// The telnet layer of a connection: libtelnet's state with our option
// tables, the negotiations the server starts, the events it answers (and the
// applies it calls on the user object for the MUD client protocols), the
// decoding of received text into the input buffer, and the sending helpers
// that keep every byte on the one (possibly compressed) output stream.
#pragma once

#include <cstddef>
#include <string>

struct evbuffer;
struct interactive_t;

// Options libtelnet's headers do not name.
constexpr unsigned char TELOPT_CHARSET = 42;
constexpr unsigned char TELOPT_MSDP = 69;
constexpr unsigned char TELOPT_MSP = 90;
constexpr unsigned char TELOPT_MXP = 91;
constexpr unsigned char TELOPT_GMCP = 201;

// Gives a telnet connection its parser state (option table by whether the
// transport compresses its stream) and sends the initial negotiations.
void init_telnet(interactive_t *user);
void send_initial_telnet_negotiations(interactive_t *user);
// Frees the parser state and its compression stream.
void free_telnet(interactive_t *user);

// Takes the stream's bytes into the telnet parser, a piece at a time.  When
// the buffer is short of room while commands wait in it, reading pauses.
void read_command_input(interactive_t *user, evbuffer *in);
// After a command has run: reads again what a pause held back.
void resume_command_input(interactive_t *user);
// Feeds received bytes through the parser: text lands in the input buffer,
// the command event is scheduled when a command is complete.
void comm_telnet_received(interactive_t *user, const char *data, int len);

// Text through the telnet layer: IAC doubled and, unless BINARY is in force
// for our side, LF as CR LF and CR as CR NUL.
void telnet_send_text(interactive_t *user, const char *data, size_t len);

// Negotiation helpers for the command path; each is a no-op without a telnet
// state, and each flushes except telnet_send_ga.
void telnet_echo_off(interactive_t *user);  // WILL ECHO: the client stops echoing
void telnet_echo_on(interactive_t *user);   // WONT ECHO
void set_linemode(interactive_t *user);     // back to line mode
void set_charmode(interactive_t *user);     // character at a time
void telnet_send_ga(interactive_t *user);   // IAC GA

// The MSSP table (master's "get_mud_stats" with NAME, PLAYERS and UPTIME
// filled in) as one subnegotiation.
void on_telnet_do_mssp(interactive_t *user);

// Invalid UTF-8 sequences in len bytes replaced by U+FFFD.
std::string u8_scrub(const char *data, size_t len);
