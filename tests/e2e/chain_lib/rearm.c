// A builder's chain whose steps come back through the main loop: each step
// works 110 ms (past the loop's slice), queues a tail of zero-delay work of
// its own and has the next step started by something the loop serves: a
// wall-clock call-out, a datagram to its own socket, or a player's command
// (the player is told "again" and answers "again").  A route "resolve NAME"
// looks NAME up instead, which the resolver answers inside resolve() for a
// numeric name or one in the hosts file, and its callback runs the next step
// itself.  Each step reports the heart beats of /chain, another object.
string route;
object player;
int steps, udp = -1;

void work() {
  int until = time_ns() + 110000000;
  while (time_ns() < until)
    ;
}

// n more pieces of 110 ms.
void tail(int n) {
  if (n <= 0) return;
  work();
  call_out("tail", 0, n - 1);
}

void step() {
  string name;
  work();
  steps++;
  debug_message(sprintf("%s step %d beats %d\n", route, steps, "/chain"->query_beats()));
  if (sscanf(route, "resolve %s", name) == 1)
    resolve(name, "resolved");
  switch (route) {
  case "wall clock":
    call_out_walltime("again", 0);
    break;
  case "datagram":
    socket_write(udp, "again", socket_address(udp, 1));
    break;
  case "command":
    tell_object(player, "again\n");
    flush_messages(player);
    break;
  }
  call_out("tail", 0, 1);
}

void again() { call_out("step", 0); }

void resolved(mixed name, mixed address, int key) {
  if (address != "127.0.0.1")
    debug_message(sprintf("%s resolved as %O\n", route, address));
  step();
}

void on_read(int fd, mixed data, string address) { again(); }
void on_close(int fd) {}

void start(string how, object who) {
  route = how;
  player = who;
  if (route == "datagram") {
    udp = socket_create(2, "on_read", "on_close");
    socket_bind(udp, 0, "127.0.0.1 0");
  }
  call_out("step", 0);
}
