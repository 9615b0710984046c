// The line echo as an LPC socket server: a listening stream socket on the
// port of /sock_port.h; every read goes back unchanged.  Output the socket
// cannot take yet waits here until the write-ready callback.
#include "/sock_port.h"

mapping pending = ([]);

void on_read(int fd, string data) {
  int result;
  if (pending[fd]) {
    pending[fd] += data;
    return;
  }
  result = socket_write(fd, data);
  // -29: the rest goes out by itself; -22 and -17: nothing was taken.
  if (result == -22 || result == -17) pending[fd] = data;
}

void on_write(int fd) {
  string data = pending[fd];
  if (!data) return;
  map_delete(pending, fd);
  on_read(fd, data);
}

void on_close(int fd) { map_delete(pending, fd); }

void on_listen(int fd) { socket_accept(fd, "on_read", "on_write"); }

void create() {
  int fd = socket_create(1, "on_listen", "on_close");
  if (fd < 0 || socket_bind(fd, ECHO_PORT, "127.0.0.1 " + ECHO_PORT) != 1 ||
      socket_listen(fd, "on_listen") != 1) {
    debug_message("sock_echo: cannot listen on " + ECHO_PORT);
  }
}
