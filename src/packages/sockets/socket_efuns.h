// What the socket efuns share with the external-process package.
#pragma once

struct object_t;
struct svalue_t;

// Asks the master's "valid_socket" whether the current object may do what
// on descriptor fd: allowed without a master, refused when the master lacks
// the apply or it answers 0.
bool check_valid_socket(const char *what, int fd, object_t *owner, const char *address, int port);
// Raises "Illegal function name.\n" for a callback name that starts with
// "#" (such a name can never be called), and the argument error of
// c_string_arg for one holding a NUL byte; callback is argument arg of efun.
void check_callback_name(const svalue_t *callback, int arg, const char *efun);
