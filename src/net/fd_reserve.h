// The descriptors kept back for what the server opens for itself (the
// master's files, logs, save files, the resolver).  Player connections, LPC
// sockets and external processes never take the last of them, or no object
// could even be loaded.
#pragma once

// True when descriptor fd, just taken, still leaves the reserve free.  The
// kernel hands out the lowest free number, so one at or above the open-file
// limit less the reserve means that fewer than the reserve are left.
bool fd_leaves_reserve(int fd);
