// The listening ports: opening them at start-up, their TLS server contexts,
// accepting connections into records, and closing them at shutdown.
#pragma once

#include <sys/socket.h>

#include <string_view>

struct evconnlistener;
struct interactive_t;
struct port_def_t;
struct ssl_ctx_st;
struct x509_store_ctx_st;

// How many finished connections the kernel queues on a listening socket
// before the server accepts them; a short queue makes a burst of connects
// wait for SYN retransmissions (seconds each).  The user ports and LPC
// listening sockets share it.
constexpr int kListenBacklog = 1024;

// Opens every configured port in slot order; false at the first failure
// (start-up then ends with status 1).
bool init_user_conn();

// A TLS server context (TLS 1.2 and later) from PEM files, or null.
ssl_ctx_st *tls_server_init(std::string_view cert, std::string_view key);
int tls_verify_callback(int preverify_ok, x509_store_ctx_st *ctx);

// Creates and registers the record of an accepted connection.
interactive_t *new_user(port_def_t *port, int fd, const sockaddr *addr, socklen_t addrlen);

// Replaces the TLS context of port slot index (1..5); raises the LPC errors
// of sys_reload_tls.
void reload_tls_port(int index);

// Shutdown: frees the listeners and TLS contexts of all ports.  The
// WebSocket contexts stay until their connections have had their output
// (ws_shutdown_connections).
void close_user_ports();

// Raises the open-file limit as far as the hard limit allows and logs what
// the process got.
void raise_open_file_limit();

// Start-up, once the server holds what it holds before its first player:
// one line naming the open-file limit and the least limit that would let a
// player in, when the current one leaves the reserve no room for any.
void warn_if_no_room_for_players();
