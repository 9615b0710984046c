// Holds sockets for test/sockets.c: creates them on request, hands them
// over, and can refuse every socket request (see refuse_sockets in the
// master).
int refusing;
int acquire_on_release = 1;
mixed *released;

int refuse_sockets() { return refusing; }
void set_refusing(int on) { refusing = on; }
void set_acquire_on_release(int on) { acquire_on_release = on; }
mixed *query_released() { return released; }

int make(int mode) { return socket_create(mode, "on_read", "on_close"); }
int bind_any(int fd) { return socket_bind(fd, 0, "127.0.0.1 0"); }
int listen_on(int fd) { return socket_listen(fd, "on_listen"); }
void set_option(int fd, int option, mixed value) { socket_set_option(fd, option, value); }
mixed get_option(int fd, int option) { return socket_get_option(fd, option); }

void on_read(int fd, mixed data) {}
void on_close(int fd) {}
void on_listen(int fd) {}
void on_write(int fd) {}

// Release callback: takes the socket when asked to.
void take(int fd, object ob) {
  released = ({ fd, ob });
  if (acquire_on_release) socket_acquire(fd, "on_read", "on_write", "on_close");
}
