// Sending on LPC sockets, the pending output of a partial write, the
// write-ready handler, and the close routine (on request, after a failure,
// for a destructed owner, at shutdown).  Main thread only.
#pragma once

struct object_t;
struct svalue_t;

// Flags of socket_close.
enum : int {
  CLOSE_ANY_OWNER = 1,    // no ownership check
  CLOSE_NOTIFY = 2,       // call the close callback first
  CLOSE_AFTER_FLUSH = 4,  // the entry may be CLOSING (the flush path)
};

// The body of the efun socket_write: 1 or a socket result code.  address
// is the optional target of a datagram, else null.
int socket_write(int d, svalue_t *message, const char *address);
// Runs when d becomes writable: finishes a handshake step or the pending
// output, then the write callback (or the deferred close).
void socket_write_select_handler(int d);
// 1 or a socket result code.
int socket_close(int d, int flags);
// Frees everything entry d holds (platform socket, events, TLS objects,
// buffers, callbacks, options) and resets it; no callback runs.
void release_socket(int d);
// Closes every open socket owned by ob, without close callbacks.
void close_referencing_sockets(object_t *ob);
// Shutdown: releases every entry's platform socket, events, TLS objects and
// buffers; no callback runs.
void close_all_lpc_sockets();
