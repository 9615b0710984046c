// Name resolution over the event library's asynchronous resolver: reverse
// lookups of users' peers into a small cache, and the resolve efun's
// forward lookups.
#pragma once

#include <sys/socket.h>

#include <cstdint>

struct object_t;
struct svalue_t;

// Starts the reverse lookup of ob's peer address.
void query_name_by_addr(object_t *ob);

// Starts a forward lookup for the resolve efun; callback is a function name
// in the current object or a function pointer.  Returns the request key.
int64_t query_addr_by_name(const char *name, svalue_t *callback);

// At the stop, once the tick events are cleared: frees the forward lookups
// whose callback has not run, answered ones (their tick event went with the
// queue) and those still asked (cancelled).
void free_pending_lookups();

// Numeric peer address of ob's connection (the command giver's when ob is
// null) as a new shared string, or null without a connection.
char *query_ip_number(object_t *ob);

// Records the name a reverse lookup found for a peer address.  The cache
// keys on the address without its port (an IPv4 address mapped into IPv6 as
// the IPv4 address); an address already there keeps its name, else the
// oldest of the 200 entries makes way.
void cache_ip_name(const sockaddr_storage *addr, int addrlen, const char *name);
// The cached name of a peer address, whatever its port, or null (not owned).
const char *query_ip_name_cached(const sockaddr_storage *addr, int addrlen);

