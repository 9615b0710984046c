// LPC sockets without the event loop: the table, result codes, the master's
// say, ownership, options, hand-over, and a loopback pair made and used
// synchronously.  Reading and callbacks are covered end to end in
// tests/e2e/test_lpc_sockets.py.
#include <test.h>

// A second object that makes sockets in its own name, so that the owner checks have both an owner
// and a stranger.
#define HOLDER "/test/helpers/sockets/holder"

// The mode argument of socket_create. test_result_codes expects -12 for 7 and -1, which lie
// outside these values.
#define MUD 0
#define STREAM 1
#define DATAGRAM 2
#define STREAM_BINARY 3
#define DATAGRAM_BINARY 4
#define STREAM_TLS 5

// The socket calls name these handlers by string. Their bodies are empty because the tests look at
// return codes and status, not at what a callback receives.
void on_read(int fd, mixed data) {}
void on_close(int fd) {}
void on_listen(int fd) {}
void on_write(int fd) {}

object holder() {
  // An old holder is destructed first, which closes the sockets it owned and drops its settings,
  // so each test starts with a newly loaded one.
  object ob = find_object(HOLDER);
  if (ob) destruct(ob);
  return load_object(HOLDER);
}

int port_of(int fd) { return to_int(explode(socket_address(fd, 1), " ")[1]); }

// A listening socket on 127.0.0.1, a client connected to it, and the
// accepted end: loopback connects are done by the time connect returns.
int *pair(int mode) {
  int server = socket_create(mode, "on_listen", "on_close");
  int client = socket_create(mode, "on_read", "on_close");
  int accepted;
  // Port 0 asks for any free port, so runs do not collide on a fixed number.
  EXPECT_EQ(1, socket_bind(server, 0, "127.0.0.1 0"));
  EXPECT_EQ(1, socket_listen(server, "on_listen"));
  // The server has to be listening by now, or the connect would find nobody at that port.
  EXPECT_EQ(1, socket_connect(client, "127.0.0.1 " + port_of(server), "on_read", "on_write"));
  accepted = socket_accept(server, "on_read", "on_write");
  EXPECT(accepted >= 0);
  // Callers rely on this order: 0 is the listening socket, 1 the client, 2 the accepted end.
  return ({ server, client, accepted });
}

void close_all(int *fds) {
  foreach (int fd in fds) socket_close(fd);
}

void test_error_messages() {
  // Each row holds a code and its message. The last three lie outside the codes, which run from -1
  // down to -32: 0 and 1 are above them, -33 is below.
  foreach (mixed *row in ({ ({ -1, "Problem creating socket" }), ({ -5, "Descriptor out of range" }),
                            ({ -7, "Security violation attempted" }), ({ -29, "Wait for callback" }),
                            ({ -32, "Data nested too deeply" }),
                            ({ 0, "socket_error: invalid error number" }),
                            ({ -33, "socket_error: invalid error number" }),
                            ({ 1, "socket_error: invalid error number" }) }))
    EXPECT_EQ(row[1], socket_error(row[0]));
}

void test_descriptors_are_reused() {
  int a = socket_create(STREAM, "on_read");
  int b = socket_create(STREAM, "on_read");
  int size;
  // The lowest free entry is handed out first, so the second socket gets the higher number.
  EXPECT(a >= 0 && b > a);
  EXPECT_EQ(1, socket_close(a));
  // Closing leaves a free entry in the table, and the next create takes it before the table grows.
  EXPECT_EQ(a, socket_create(STREAM, "on_read"));
  // No free entry: the table grows by one.
  size = sizeof(socket_status());
  // With 4 entries in use the new descriptor is 4, the old size. This needs every other entry to
  // be in use: a closed one left elsewhere in the table would be taken instead.
  EXPECT_EQ(size, socket_create(STREAM, "on_read"));
  close_all(({ a, b, size }));
}

void test_status() {
  int fd = socket_create(STREAM_BINARY, "on_read", "on_close");
  mixed *st = socket_status(fd);
  // The first field is left out because its number cannot be predicted. The rest are state, mode,
  // local address, remote address and owner; a binary stream is shown as plain "STREAM".
  EXPECT_EQ(({ "UNBOUND", "STREAM", "", "", this_object() }), st[1..]);
  EXPECT(st[0] >= 0);
  EXPECT_EQ(1, socket_bind(fd, 0));
  st = socket_status(fd);
  EXPECT_EQ("BOUND", st[1]);
  EXPECT_EQ("*." + port_of(fd), st[3]);
  EXPECT_EQ("0.0.0.0 " + port_of(fd), socket_address(fd, 1));
  EXPECT_EQ("0.0.0.0 0", socket_address(fd, 0));
  socket_close(fd);
  // A closed entry keeps nothing of the old socket: even its mode reads as "MUD", mode 0, and its
  // owner is 0.
  EXPECT_EQ(({ -1, "CLOSED", "MUD", "", "", 0 }), socket_status(fd));
  EXPECT_EQ(0, socket_status(-1));
  // The size of the table is the first number past its end, so this checks the upper bound, as -1
  // checks the lower.
  EXPECT_EQ(0, socket_status(sizeof(socket_status())));
  EXPECT_EQ(" 0", socket_address(-1, 0));
  EXPECT_EQ(0, socket_address(this_object(), 0));
}

void test_result_codes() {
  int stream = socket_create(STREAM, "on_read", "on_close");
  int dgram = socket_create(DATAGRAM, "on_read");
  int bound = socket_create(STREAM, "on_read");
  int listening = socket_create(STREAM, "on_listen");
  int closed = socket_create(STREAM, "on_read");
  // Ten past the end, so it stays out of range even if the table grows by a few entries.
  int out = sizeof(socket_status()) + 10;
  // Closed only after all the creates above, since a later one would take this entry and the rows
  // expecting -6 would meet an open socket.
  socket_close(closed);
  socket_bind(bound, 0, "127.0.0.1 0");
  socket_bind(listening, 0, "127.0.0.1 0");
  socket_listen(listening, "on_listen");
  // Each row is a label, the expected code and a call to evaluate. $(x) puts the descriptor's
  // value into the function when the row is built. The rows share sockets, so a refused call must
  // leave its socket as it was: stream still has to be unbound for the listen row after two failed
  // binds.
  foreach (mixed *row in ({
             ({ "mode 7", -12, (: socket_create(7, "on_read") :) }),
             ({ "mode -1", -12, (: socket_create(-1, "on_read") :) }),
             ({ "bind out of range", -5, (: socket_bind($(out), 0) :) }),
             ({ "bind closed", -6, (: socket_bind($(closed), 0) :) }),
             ({ "bind twice", -8, (: socket_bind($(bound), 0) :) }),
             ({ "bind bad address", -21, (: socket_bind($(stream), 0, "localhost 80") :) }),
             ({ "bind no port", -21, (: socket_bind($(stream), 0, "127.0.0.1") :) }),
             ({ "listen unbound", -13, (: socket_listen($(stream), "on_listen") :) }),
             ({ "listen datagram", -12, (: socket_listen($(dgram), "on_listen") :) }),
             ({ "listen twice", -14, (: socket_listen($(listening), "on_listen") :) }),
             ({ "accept not listening", -16, (: socket_accept($(bound), "on_read", "on_write") :) }),
             ({ "accept datagram", -12, (: socket_accept($(dgram), "on_read", "on_write") :) }),
             ({ "accept nothing waiting", -17, (: socket_accept($(listening), "on_read", "on_write") :) }),
             ({ "connect listening", -20, (: socket_connect($(listening), "127.0.0.1 1", "on_read", "on_write") :) }),
             ({ "connect datagram", -12, (: socket_connect($(dgram), "127.0.0.1 1", "on_read", "on_write") :) }),
             ({ "connect bad address", -21, (: socket_connect($(stream), "nowhere", "on_read", "on_write") :) }),
             ({ "write unconnected", -25, (: socket_write($(stream), "x") :) }),
             ({ "write datagram no address", -13, (: socket_write($(dgram), "x") :) }),
             ({ "write datagram bad address", -21, (: socket_write($(dgram), "x", "127.0.0.1") :) }),
             ({ "write datagram array", -26, (: socket_write($(dgram), ({ 1 }), "127.0.0.1 9") :) }),
             ({ "write closed", -6, (: socket_write($(closed), "x") :) }),
             ({ "write out of range", -5, (: socket_write($(out), "x") :) }),
             ({ "close closed", -6, (: socket_close($(closed)) :) }),
             ({ "close out of range", -5, (: socket_close(-1) :) }),
             // A descriptor beyond int must not wrap onto descriptor 0.
             ({ "close far out of range", -5, (: socket_close(0x100000000) :) }),
             ({ "release closed", -6, (: socket_release($(closed), this_object(), "on_read") :) }),
             ({ "acquire not released", -31, (: socket_acquire($(stream), "on_read", "on_write", "on_close") :) }),
           }))
    EXPECT_EQ(({ row[0], row[1] }), ({ row[0], evaluate(row[2]) }));
  // The closed descriptor is left out, as it has no socket to close.
  close_all(({ stream, dgram, bound, listening }));
}

void test_owner_only() {
  object other = holder();
  int fd = other->make(STREAM);
  EXPECT(fd >= 0);
  EXPECT_EQ(-7, socket_bind(fd, 0));
  EXPECT_EQ(-7, socket_listen(fd, "on_listen"));
  EXPECT_EQ(-7, socket_write(fd, "x"));
  EXPECT_EQ(-7, socket_close(fd));
  EXPECT_EQ(-7, socket_release(fd, this_object(), "on_read"));
  // Setting an option has no result code to give back, so a stranger gets an error here instead of
  // -7.
  EXPECT_ERROR("Security violation attempted", socket_set_option(fd, 1, 0));
  // The same bind that gave -7 above works through the owner, so the refusals came from ownership
  // and not from the socket's state.
  EXPECT_EQ(1, other->bind_any(fd));
  EXPECT_EQ("BOUND", socket_status(fd)[1]);
  EXPECT_EQ(other, socket_status(fd)[5]);
  destruct(other);
}

void test_master_decides() {
  object other = holder();
  int fd = other->make(STREAM);
  int size = sizeof(socket_status());
  mixed *request;
  other->bind_any(fd);
  request = master()->query_last_socket_request();
  EXPECT_EQ(({ other, "bind", ({ fd, other, "0.0.0.0", 0 }) }), request);
  other->set_refusing(1);
  EXPECT_EQ(-7, other->make(STREAM));
  // The master is asked before a descriptor exists, so the request carries -1 for it, "N/A" for
  // the address and -1 for the port.
  EXPECT_EQ(({ other, "create", ({ -1, other, "N/A", -1 }) }), master()->query_last_socket_request());
  EXPECT_EQ(-7, other->listen_on(fd));
  // The refused listen must leave the socket in the state it had before.
  EXPECT_EQ("BOUND", socket_status(fd)[1]);
  EXPECT_EQ(size, sizeof(socket_status()));
  destruct(other);
}

void test_options() {
  int fd = socket_create(STREAM_TLS, "on_read", "on_close");
  // Option 1 starts as 1 on a TLS socket without being set.
  EXPECT_EQ(1, socket_get_option(fd, 1));
  EXPECT_EQ(0, socket_get_option(fd, 3));
  socket_set_option(fd, 1, 0);
  EXPECT_EQ(0, socket_get_option(fd, 1));
  socket_set_option(fd, 2, "example.org");
  EXPECT_EQ("example.org", socket_get_option(fd, 2));
  EXPECT_ERROR("Bad socket option value: 2, onl 0 or 1 is accepted.", socket_set_option(fd, 1, 2));
  EXPECT_ERROR("Unknown socket option: 5", socket_set_option(fd, 5, 1));
  EXPECT_ERROR("Unknown socket option: 0", socket_get_option(fd, 0));
  EXPECT_ERROR("Bad socket descriptor: -1", socket_get_option(-1, 1));
  // Values of the wrong type, a number for option 3 and a string for option 1, must raise an
  // error; its wording is left open.
  EXPECT(catch(socket_set_option(fd, 3, 1)) != 0);
  EXPECT(catch(socket_set_option(fd, 1, "yes")) != 0);
  socket_close(fd);
}

// Only the owner sets a socket's options (a stranger could switch off a TLS
// client's certificate check); any object reads them.
void test_options_of_another_object() {
  object other = holder();
  int fd = other->make(STREAM_TLS);
  // Each row holds an option, its value on a new socket and the value to set. For option 1 the
  // stranger's attempt must leave 1 in place, then the owner's call makes it 0, and both objects
  // must read 0.
  foreach (mixed *row in ({ ({ 1, 1, 0 }), ({ 2, 0, "sni.example" }), ({ 3, 0, "cert.pem" }),
                            ({ 4, 0, "key.pem" }) })) {
    int option = row[0];
    EXPECT_ERROR("Security violation attempted", socket_set_option(fd, option, row[2]));
    EXPECT_EQ(({ option, row[1] }), ({ option, socket_get_option(fd, option) }));
    other->set_option(fd, option, row[2]);
    EXPECT_EQ(({ option, row[2] }), ({ option, socket_get_option(fd, option) }));
    EXPECT_EQ(({ option, row[2] }), ({ option, other->get_option(fd, option) }));
  }
  destruct(other);
}

void test_illegal_callback_name() {
  int size = sizeof(socket_status());
  EXPECT_ERROR("Illegal function name.", socket_create(STREAM, "#on_read"));
  // The bad name has to be refused without adding an entry to the table.
  EXPECT_EQ(size, sizeof(socket_status()));
}

void test_release_and_acquire() {
  object other = holder();
  int fd = socket_create(STREAM, "on_read", "on_close");
  // The holder is told of the release but does not acquire, so the release fails with -31 and this
  // object stays the owner.
  other->set_acquire_on_release(0);
  EXPECT_EQ(-31, socket_release(fd, other, "take"));
  EXPECT_EQ(({ fd, other }), other->query_released());
  EXPECT_EQ(this_object(), socket_status(fd)[5]);
  EXPECT_EQ(-7, other->bind_any(fd));
  other->set_acquire_on_release(1);
  // Release gives 1 only when the receiver acquires the socket while its callback runs, so
  // ownership has already moved when the call returns.
  EXPECT_EQ(1, socket_release(fd, other, "take"));
  EXPECT_EQ(other, socket_status(fd)[5]);
  EXPECT_EQ(1, other->bind_any(fd));
  EXPECT_EQ(-7, socket_close(fd));
  // Destructing the owner frees the entry.
  destruct(other);
  EXPECT_EQ("CLOSED", socket_status(fd)[1]);
}

void test_loopback_pair() {
  int *fds = pair(STREAM);
  mixed *client = socket_status(fds[1]), *accepted = socket_status(fds[2]);
  EXPECT_EQ("LISTEN", socket_status(fds[0])[1]);
  EXPECT_EQ("DATA_XFER", client[1]);
  EXPECT_EQ("DATA_XFER", accepted[1]);
  EXPECT_EQ("127.0.0.1." + port_of(fds[0]), client[4]);
  // The two ends mirror each other: the client's local address is the accepted end's remote one.
  EXPECT_EQ(client[3], accepted[4]);
  EXPECT_EQ("127.0.0.1 " + port_of(fds[0]), socket_address(fds[1], 0));
  EXPECT_EQ(-14, socket_connect(fds[1], "127.0.0.1 1", "on_read", "on_write"));
  // The client waits for its write-ready callback until the loop runs.
  EXPECT_EQ(-22, socket_write(fds[1], "x"));
  // The accepted end can write at once, unlike the client.
  EXPECT_EQ(1, socket_write(fds[2], "hello"));
  EXPECT_EQ(1, socket_write(fds[2], ""));
  EXPECT_EQ(1, socket_write(fds[2], ({})));
  EXPECT_EQ(-26, socket_write(fds[2], this_object()));
  // An address is refused on a connected stream; only datagram writes take one.
  EXPECT_EQ(-21, socket_write(fds[2], "x", "127.0.0.1 1"));
  close_all(fds);
}

void test_mud_mode_writes() {
  int *fds = pair(MUD);
  mixed deep = 1;
  EXPECT_EQ(-26, socket_write(fds[2], this_object()));
  // Mud mode carries whole values, so an array holding a mapping is accepted, while an object is
  // refused with -26.
  EXPECT_EQ(1, socket_write(fds[2], ({ 1, "two", ([ "k" : 3 ]) })));
  // 101 arrays around the number 1, one more than the limit of 100. The failure is an error raised
  // by the write, not a result code.
  for (int i = 0; i < 101; i++) deep = ({ deep });
  EXPECT_ERROR("Mappings and/or arrays nested too deep (100) for save_object -- possibly a reference loop; see has_cycle()",
               socket_write(fds[2], deep));
  close_all(fds);
}

void test_destruct_closes_owned_sockets() {
  object other = holder();
  // One listening stream and one unbound datagram socket, so that closing is checked for both
  // states.
  int listening = other->make(STREAM);
  int plain = other->make(DATAGRAM);
  other->bind_any(listening);
  other->listen_on(listening);
  destruct(other);
  EXPECT_EQ("CLOSED", socket_status(listening)[1]);
  EXPECT_EQ("CLOSED", socket_status(plain)[1]);
}

// Keeps the result of the release made inside the callback, which the outer socket_release does
// not pass on.
int nested_release;
void release_again(int fd, object ob) { nested_release = socket_release(fd, ob, "release_again"); }

// Codes that come from the platform, provoked where that is deterministic.
void test_platform_codes() {
  int first = socket_create(STREAM, "on_read");
  int second = socket_create(STREAM, "on_read");
  int tls = socket_create(STREAM_TLS, "on_read");
  int dgram = socket_create(DATAGRAM, "on_read");
  int far = socket_create(STREAM, "on_read");
  EXPECT_EQ(1, socket_bind(first, 0, "127.0.0.1 0"));
  EXPECT_EQ(1, socket_listen(first, "on_listen"));
  // The first socket holds this address and port, so the second cannot bind there and stays
  // unbound for the next attempt.
  EXPECT_EQ(-9, socket_bind(second, 0, "127.0.0.1 " + port_of(first)));
  // Not an address of this machine.
  EXPECT_EQ(-10, socket_bind(second, 0, "192.0.2.1 0"));
  // Naming files that do not exist is accepted here; the failure shows only when listen needs
  // them, as -15.
  socket_set_option(tls, 3, "no-such-cert.pem");
  socket_set_option(tls, 4, "no-such-key.pem");
  EXPECT_EQ(1, socket_bind(tls, 0, "127.0.0.1 0"));
  EXPECT_EQ(-15, socket_listen(tls, "on_listen"));
  // The certificate loader's complaint has no newline of its own.
  debug_message("");
  // TCP to the broadcast address is refused by the platform.
  EXPECT_EQ(-24, socket_connect(far, "255.255.255.255 9", "on_read", "on_write"));
  EXPECT_EQ(-27, socket_write(dgram, "x", "255.255.255.255 9"));
  // The callback tries to release the same socket again and gets -30, because a release is already
  // under way. Nobody acquires it, so the outer call ends with -31.
  EXPECT_EQ(-31, socket_release(second, this_object(), "release_again"));
  EXPECT_EQ(-30, nested_release);
  close_all(({ first, second, tls, dgram, far }));
}

// test_descriptors_are_reused stands before the tests that leave closed entries behind, because
// its last check needs a table without gaps.
string *tests() {
  return ({ "test_error_messages", "test_descriptors_are_reused", "test_status", "test_result_codes",
            "test_owner_only", "test_master_decides", "test_options", "test_options_of_another_object",
            "test_illegal_callback_name",
            "test_release_and_acquire", "test_loopback_pair", "test_mud_mode_writes",
            "test_destruct_closes_owned_sockets", "test_platform_codes" });
}
