// Address texts of LPC sockets: the "host port" form LPC code gives to
// bind, connect and datagram writes, and the forms the efuns report.
#pragma once

#include <sys/socket.h>

#include <string>

// Parses "numeric-IPv4-host port" (split at the first blank; no name
// lookups) into addr; false when it does not parse.
bool parse_socket_address(const char *text, sockaddr_storage *addr, socklen_t *len);
// Numeric host and port of addr; false when it cannot be rendered.
bool render_socket_address(const sockaddr_storage &addr, socklen_t len, std::string *host, int *port);
