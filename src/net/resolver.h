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

// Numeric peer address of ob's connection (the command giver's when ob is
// null) as a new shared string, or null without a connection.
char *query_ip_number(object_t *ob);

// The cached name of a peer address, or null (not owned).
const char *query_ip_name_cached(const sockaddr_storage *addr, int addrlen);

