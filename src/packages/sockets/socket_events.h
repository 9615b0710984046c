// The two events of every LPC socket, the read handler (accept-ready,
// datagrams, stream data, MUD-mode frames), the TLS handshake steps, and
// how a socket's callbacks are called.  Main thread only.
#pragma once

#include <event2/util.h>

struct lpc_socket_t;

// The largest receive of one read event.
constexpr int SOCKET_RECV_MAX = 65534;

// Makes (not arms) s's persistent read event and one-shot write event on
// platform socket fd, both carrying a new ev_data record for descriptor d.
void new_lpc_socket_event_listener(int d, lpc_socket_t *s, evutil_socket_t fd);
void on_lpc_sock_read(evutil_socket_t fd, short what, void *arg);
void on_lpc_sock_write(evutil_socket_t fd, short what, void *arg);

// Calls d's callback of one kind (SF_READ_FUNCTION, SF_WRITE_FUNCTION or
// SF_CLOSE_FUNCTION) with the num_arg values on top of the stack, errors
// caught; with no such callback the values are popped.
void call_callback(int d, int kind, int num_arg);

// One step of d's TLS handshake, on d's side (server when it was accepted,
// else client).
void handle_tls_step(int d);
