// Logon, output to users, flushing, teardown, snoop and exec: what the rest
// of the driver calls to reach a connection.
#pragma once

#include <sys/socket.h>

#include <functional>

struct interactive_t;
struct object_t;

// Binds a new connection to its user object through the master's "connect"
// and the user's "logon"; runs one loop turn after the accept.
void on_user_logon(interactive_t *user);

// Sends len bytes to ob's connection (text, or raw bytes on binary and MUD
// ports), then to its snooper.  Never writes synchronously.
void add_message(object_t *ob, const char *data, int len);
void add_vmessage(object_t *ob, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Writes the record's pending output now.
void flush_message(interactive_t *user);
void flush_message_all();

// Tears ob's connection down; destructed is nonzero while ob is being
// destructed (then no "net_dead", and a repeated call is silent).
void remove_interactive(object_t *ob, int destructed);

// Calls fn for each record present when the walk starts, in creation order;
// fn must not connect or remove users.
void users_foreach(const std::function<void(interactive_t *)> &fn);

// Starts (target set) or stops (target null) snooping; 1 on success.
int new_set_snoop(object_t *snooper, object_t *target);

// "host:port" ("[host]:port" for IPv6) in a static buffer valid until the
// next call, or "<invalid address>".
const char *sockaddr_to_string(const sockaddr *addr, socklen_t len);
