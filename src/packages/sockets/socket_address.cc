/*
 * Turns LPC address text into a sockaddr and back through getaddrinfo and getnameinfo, with the
 * numeric flags set both ways so that no call waits for a name lookup.
 */
#include "packages/sockets/socket_address.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t MAX_HOST_TEXT = 1024;
constexpr size_t MAX_PORT_TEXT = 31;

}  // namespace

bool parse_socket_address(const char *text, sockaddr_storage *addr, socklen_t *len) {
  const char *blank = std::strchr(text, ' ');
  if (!blank) return false;
  size_t host_len = static_cast<size_t>(blank - text);
  if (host_len > MAX_HOST_TEXT) return false;
  std::string host(text, host_len);
  std::string port(blank + 1, strnlen(blank + 1, MAX_PORT_TEXT));
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo *res = nullptr;
  // The numeric flags make a name such as "localhost" fail here.
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return false;
  std::memcpy(addr, res->ai_addr, res->ai_addrlen);
  *len = res->ai_addrlen;
  freeaddrinfo(res);
  return true;
}

bool render_socket_address(const sockaddr_storage &addr, socklen_t len, std::string *host, int *port) {
  // A length of 0 marks an address that was never set, such as the remote side of a socket that
  // has not connected.
  if (len == 0) return false;
  char h[NI_MAXHOST], p[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<const sockaddr *>(&addr), len, h, sizeof h, p, sizeof p,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return false;
  }
  *host = h;
  *port = std::atoi(p);
  return true;
}
