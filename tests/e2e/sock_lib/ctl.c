// The control object of one test connection.  Every input line is a value
// in saved-value text: ({ "name", args... }).  The function op_<name> runs
// with those arguments and its result goes back as a line "= <value>".
// Socket callbacks report as lines "! ({ event, fd, ... })".  Buffers travel
// as ({ "B", hex }) both ways, objects come back as ({ "O", name }).
int echo;         // read callbacks write the data back
int auto_accept;  // listen callbacks accept at once

string hex(buffer b) {
  string out = "";
  foreach (int byte in b) out += sprintf("%02x", byte);
  return out;
}

buffer unhex(string text) {
  buffer b = allocate_buffer(sizeof(text) / 2);
  for (int i = 0; i < sizeof(b); i++) sscanf(text[2 * i..2 * i + 1], "%x", b[i]);
  return b;
}

mixed enc(mixed v) {
  if (bufferp(v)) return ({ "B", hex(v) });
  if (objectp(v)) return ({ "O", file_name(v) });
  if (arrayp(v)) return map(v, (: enc :));
  return v;
}

mixed dec(mixed v) {
  if (arrayp(v) && sizeof(v) == 2 && v[0] == "B") return unhex(v[1]);
  if (arrayp(v) && sizeof(v) == 2 && v[0] == "S") return string_decode(unhex(v[1]), "UTF-8");
  if (arrayp(v)) return map(v, (: dec :));
  return v;
}

void send_line(string prefix, mixed v) {
  tell_object(this_object(), prefix + " " + save_variable(enc(v)) + "\n");
}

void event(mixed *what) { send_line("!", what); }

void logon() { write("ready\n"); }

int process_input(string line) {
  mixed cmd = restore_variable(line), result;
  mixed err = catch(result = call_other(this_object(), ({ "op_" + cmd[0] }) + dec(cmd[1..])));
  send_line("=", err ? ({ "E", err }) : result);
  return 1;
}

// Callbacks.
void on_read(int fd, mixed data, string address) {
  event(address ? ({ "read", fd, data, address }) : ({ "read", fd, data }));
  if (echo) socket_write(fd, data);
}
void on_write(int fd) { event(({ "write", fd })); }
void on_close(int fd) { event(({ "close", fd })); }
void on_listen(int fd) {
  event(({ "listen", fd }));
  if (auto_accept) event(({ "accepted", fd, socket_accept(fd, "on_read", "on_write") }));
}

// Operations.
int op_echo(int on) { return echo = on; }
int op_auto_accept(int on) { return auto_accept = on; }
int op_refuse(int on) {
  master()->set_refusing(on);
  return on;
}
mixed op_last_request() { return master()->query_last_request(); }
int op_create(int mode) { return socket_create(mode, "on_read", "on_close"); }
int op_create_fp(int mode) {
  return socket_create(mode, (: on_read :), (: on_close :));
}
int op_bind(int fd, int port, string address) {
  return address ? socket_bind(fd, port, address) : socket_bind(fd, port);
}
int op_listen(int fd) { return socket_listen(fd, "on_listen"); }
int op_accept(int fd) { return socket_accept(fd, "on_read", "on_write"); }
int op_connect(int fd, string address) { return socket_connect(fd, address, "on_read", "on_write"); }
int op_write(int fd, mixed message, string address) {
  return address ? socket_write(fd, message, address) : socket_write(fd, message);
}
int op_close(int fd) { return socket_close(fd); }
// Closes fd and reads its state in the same evaluation, before the event
// loop can send what waits: the close's result, the state, a second close's.
mixed *op_close_and_status(int fd) {
  int closed = socket_close(fd);
  return ({ closed, socket_status(fd)[1], socket_close(fd) });
}
mixed op_status(int fd) { return socket_status(fd); }
string op_address(int fd, int local) { return socket_address(fd, local); }
int op_set_option(int fd, int option, mixed value) {
  socket_set_option(fd, option, value);
  return 1;
}
int op_external(int which, mixed args) {
  return external_start(which, args, "on_read", "on_write", "on_close");
}
int op_external_fp(int which, mixed args) {
  return external_start(which, args, (: on_read :), (: on_write :), (: on_close :));
}
int op_ping() { return 1; }
// Writes size bytes at a time until a write does not return 1, then once
// more; the results.
int *op_fill(int fd, int size) {
  buffer chunk = allocate_buffer(size);
  int *results = ({});
  for (int i = 0; i < 10000; i++) {
    results += ({ socket_write(fd, chunk) });
    if (results[<1] != 1) break;
  }
  return results + ({ socket_write(fd, chunk) });
}
// op_fill, then op_close_and_status in the same evaluation, so that the
// loop cannot send what waits before the close: ({ op_fill's results,
// op_close_and_status's }).
mixed *op_fill_and_close(int fd, int size) {
  int *results = op_fill(fd, size);
  return ({ results, op_close_and_status(fd) });
}
// Creates stream sockets until one is refused: ({ their descriptors, the
// refusal }).
mixed *op_create_until_refused() {
  int *fds = ({});
  for (;;) {
    int fd = socket_create(1, "on_read", "on_close");
    if (fd < 0) return ({ fds, fd });
    fds += ({ fd });
  }
}
int op_close_all(int *fds) {
  foreach (int fd in fds) socket_close(fd);
  return sizeof(fds);
}
string op_load(string file) { return file_name(load_object(file)); }
mixed op_db_connect(string file) { return db_connect("", file); }
int op_db_close(int handle) { return db_close(handle); }
mixed op_db_exec(int handle, string sql) { return db_exec(handle, sql); }
// The result of an asynchronous read or write comes as the event
// ({ "async", file, result }); a write overwrites.
void op_async_read(string file) { async_read(file, (: event(({ "async", $(file), $1 })) :)); }
void op_async_write(string file, string text) {
  async_write(file, text, 1, (: event(({ "async", $(file), $1 })) :));
}
object op_self() { return this_object(); }
int op_table_size() { return sizeof(socket_status()); }
mixed op_get_option(int fd, int option) { return socket_get_option(fd, option); }
void op_shutdown() { shutdown(0); }
int op_victim(string address, int mode) { return clone_object("/victim")->start(address, mode); }
