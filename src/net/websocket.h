// WebSocket ports: the libwebsockets context of a port (running on the
// driver's event loop), the sub-protocols "ascii", "telnet" and "binary"
// that carry a user connection, the "http" protocol that serves the static
// files of "websocket http dir", and the transport of such a connection.
#pragma once

#include "net/interactive.h"

struct port_def_t;

// Output of a WebSocket connection: queued on the connection and sent as
// binary frames when the library reports the connection writable.
class WebsocketTransport : public LibeventTransportBase {
 public:
  using LibeventTransportBase::LibeventTransportBase;
  void write(const char *data, size_t len) override;
  // Frames go out from the library's writable callback only: nothing here.
  int flush() override { return 0; }
  // Telnet compression never runs inside WebSocket frames.
  bool compresses_stream() const override { return true; }
  // Input held back while commands waited goes in; the socket is read
  // again once all of it is in.
  void resume_input() override;
  // Detaches the record; the library sends what is queued, then closes.
  void close() override;
};

// Creates the port's WebSocket context (log "Unable to create websocket
// context for port %d.\n" and false when it cannot be made).
bool ws_create_context(port_def_t &port);

// Hands an accepted socket of the port to its context; false when the
// context does not take it (the socket is closed then).
bool ws_adopt_socket(port_def_t &port, int fd);

// Shutdown, after the users' output is flushed: every WebSocket user's
// pending output goes out, followed by a close frame (1001, going away);
// then every port's context is destroyed with what is left in it.  Waits
// for slow peers a few seconds at most; runs no LPC code.
void ws_shutdown_connections();
