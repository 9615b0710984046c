// Connects to a peer and destructs itself inside its own read callback (or
// close callback), so its socket is closed while its event is running.
void on_read(int fd, mixed data) { destruct(this_object()); }
void on_close(int fd) { destruct(this_object()); }
void on_write(int fd) {}

int start(string address, int mode) {
  int fd = socket_create(mode, "on_read", "on_close");
  return socket_connect(fd, address, "on_read", "on_write") == 1 ? fd : -1;
}
