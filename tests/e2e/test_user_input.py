"""Typed input on a telnet port end to end: one command per turn with its
prompt, the command parser's fail messages, input_to (with no echo, the "!"
escape and carried values), get_char with multi-byte characters, and the
user and connection efuns, through a raw-socket telnet client that answers
option requests the way a MUD client does."""

import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_net_ports as net  # noqa: E402  (its Driver runs a copy of net_lib)
from driver_support import free_port, wait_peer_queue  # noqa: E402

IAC, DONT, DO, WONT, WILL, SB, SE, GA = 255, 254, 253, 252, 251, 250, 240, 249
ECHO, SGA = 1, 3

# A user whose lines reach the command parser (process_input answers 0)
# and whose verbs exercise the input efuns.  "say" and "look" are actions.
USER = r"""inherit "/user";

void logon() {
  ::logon();
  enable_commands();
  add_action("look", "look");
  add_action("say", "say");
}
int look(string arg) { write("You see a test room.\n"); return 1; }
int say(string arg) { write("You say: " + arg + "\n"); return 1; }

// One line: arrays as "(a, b)".
string show(mixed value) {
  if (arrayp(value)) return "(" + implode(map(value, (: sprintf("%O", $1) :)), ", ") + ")";
  return sprintf("%O", value);
}
string fail_text() { return "From a function.\n"; }

void got(string text, mixed extra...) {
  say_log(sprintf("got %O %s", text, show(extra)));
  write(sprintf("got %O\n", text));
}
void got_char(string c) {
  say_log(sprintf("char %O", c));
  if (c == "+") get_char("got_char");
}
void answer(mixed value) { write("=> " + show(value) + "\n"); }
// users() as file names, or the error it raised.
mixed user_names() {
  object *listed;
  mixed err = catch(listed = users());
  return err || map(listed, (: file_name :));
}

mixed *stats_summary() {
  mapping stats = network_stats();
  int port = query_ip_port();
  return ({ sizeof(stats), stats["incoming packets port " + port] > 0,
            stats["incoming volume total"] >= stats["incoming volume port " + port],
            stats["outgoing packets sockets"] });
}

// The master lets /u/1 hide; only hidden objects see hidden users.
int may_hide() { return file_name(this_object()) == "/u/1"; }

// The connection is closing: nothing more can be sent.
void net_dead() {
  say_log(sprintf("nullbyte while closing %O", send_nullbyte(this_object())));
  ::net_dead();
}

// this_interactive() is the user only while its command or heart beat runs.
void later() {
  say_log(sprintf("call_out player %O interactive %O", this_player() == this_object(),
                  this_interactive()));
}
void heart_beat() {
  set_heart_beat(0);
  say_log(sprintf("heart_beat interactive %O", this_interactive() == this_object()));
}

int process_input(string line) {
  switch (line) {
  case "hint":
    notify_fail("Try looking.\n");
    break;
  case "hint fn":
    notify_fail((: fail_text :));
    break;
  case "query fail":
    notify_fail("Pending.");
    answer(query_notify_fail());
    return 1;
  case "password":
    write("Password: ");
    answer(({ input_to("got", 1, "carried"), input_to("got") }));
    return 1;
  case "ask":
    answer(input_to("got", "as extra", 3));
    return 1;
  case "ask strict":
    answer(input_to((: got :), 2));
    return 1;
  case "key":
    answer(({ get_char("got_char"), query_charmode(this_object()), in_input() }));
    return 1;
  case "cancel":
    input_to("got");
    answer(({ in_input(), remove_get_char(this_object()), remove_get_char(this_object()),
              in_input() }));
    return 1;
  case "report":
    answer(({ interactive(), userp(this_object()), query_idle(this_object()), query_ip_number(),
              stringp(query_ip_name()), query_ip_port(),
              compressedp(this_object()), query_charmode(this_object()), sizeof(users()),
              member_array(this_object(), users()) >= 0, query_host_name() }));
    return 1;
  case "wizard":
    enable_wizard();
    answer(wizardp(this_object()));
    disable_wizard();
    answer(wizardp(this_object()));
    return 1;
  case "flags":
    get_char("got_char", 2);
    answer(remove_charmode(this_object()));
    answer(remove_get_char(this_object()));
    return 1;
  case "nul":
    write("[");
    answer(send_nullbyte(this_object()));
    return 1;
  case "stats":
    answer(stats_summary());
    return 1;
  case "edit":
    ed();
    return 1;
  case "hide":
    set_hide(1);
    answer(sizeof(users()));
    return 1;
  case "who":
    answer(sizeof(users()));
    return 1;
  case "users":
    answer(user_names());
    return 1;
  case "debug":
    set_debug_level("connections");
    return 1;
  case "whose":
    answer(this_interactive() == this_object());
    call_out("later", 0);
    set_heart_beat(1);
    return 1;
  case "bye":
    write("Goodbye.\n");
    flush_messages(this_object());
    answer(remove_interactive(this_object()));
    return 1;
  }
  return 0;
}
"""


class Client:
    """A telnet client over a raw socket: text and telnet commands are kept
    apart; WILL ECHO and WILL SGA are answered with DO, as clients do."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=net.TIMEOUT)
        self.text = b""
        self.commands = []  # (command, option) pairs, option None for two-byte ones
        self.events = []    # in arrival order: bytes of text or ("cmd", command, option)
        self._pending = b""
        self.seen = 0  # read_until looks for text after this offset

    def send(self, data):
        self.sock.sendall(data)

    def _feed(self, data):
        data = self._pending + data
        self._pending = b""
        i = 0
        while i < len(data):
            b = data[i]
            if b != IAC:
                j = data.find(bytes([IAC]), i)
                j = len(data) if j == -1 else j
                self.text += data[i:j]
                self.events.append(data[i:j])
                i = j
                continue
            if i + 1 >= len(data):
                self._pending = data[i:]
                return
            cmd = data[i + 1]
            if cmd == IAC:
                self.text += b"\xff"
                self.events.append(b"\xff")
                i += 2
            elif cmd in (WILL, WONT, DO, DONT):
                if i + 2 >= len(data):
                    self._pending = data[i:]
                    return
                opt = data[i + 2]
                self.commands.append((cmd, opt))
                self.events.append(("cmd", cmd, opt))
                if cmd == WILL and opt in (ECHO, SGA):
                    self.send(bytes([IAC, DO, opt]))
                i += 3
            elif cmd == SB:
                end = data.find(bytes([IAC, SE]), i)
                if end == -1:
                    self._pending = data[i:]
                    return
                self.commands.append((SB, data[i + 2]))
                self.events.append(("cmd", SB, data[i + 2]))
                i = end + 2
            else:
                self.commands.append((cmd, None))
                self.events.append(("cmd", cmd, None))
                i += 2

    def read_until(self, want):
        """Reads until want (bytes) appears after the end of what the last
        call found; the whole text so far."""
        deadline = time.monotonic() + net.TIMEOUT
        while self.text.find(want, self.seen) == -1 and time.monotonic() < deadline:
            try:
                chunk = self.sock.recv(4096)
            except TimeoutError:
                break
            if not chunk:
                break
            self._feed(chunk)
        found = self.text.find(want, self.seen)
        if found != -1:
            self.seen = found + len(want)
        return self.text

    def read_until_closed(self):
        while True:
            chunk = self.sock.recv(4096)
            if not chunk:
                return self.text
            self._feed(chunk)

    def close(self):
        self.sock.close()


class TypedInput(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        # A second port for network_stats, which reports each port.
        ports = f"external_port_1 : telnet {self.port}\nexternal_port_2 : ascii {free_port()}\n"
        with open(os.path.join(net.HERE, "net_lib", "master.c")) as f:
            master = f.read() + "int valid_hide(object who) { return who && who->may_hide(); }\n"
        self.driver = net.Driver(ports, [("u/1.c", USER), ("u/2.c", USER), ("master.c", master)])
        self.assertTrue(self.driver.started(), self.driver.output())
        self.client = Client(self.port)
        self.driver.wait_for("/u/1 logon")

    def tearDown(self):
        self.client.close()
        self.driver.stop()

    def test_commands_in_one_packet_run_one_by_one_with_prompts(self):
        c = self.client
        # CR LF, LF, LF CR are one line end each; CR LF CR LF is a line and
        # an empty command.
        c.send(b"look\r\nsay hi\nsay there\n\rlook\r\n\r\n")
        text = c.read_until(b"You see a test room.\r\n> > ")
        self.assertEqual(text, b"You see a test room.\r\n> You say: hi\r\n> You say: there\r\n> "
                               b"You see a test room.\r\n> > ")

    def test_fail_messages(self):
        c = self.client
        c.send(b"dance\r\nhint\r\nhint fn\r\nquery fail\r\nlook\r\n")
        text = c.read_until(b"test room.\r\n> ")
        self.assertEqual(text, b'What?\r\n> Try looking.\r\n> From a function.\r\n> => "Pending."'
                               b"\r\n> You see a test room.\r\n> ")

    def test_no_echo_input_to_hides_the_line_and_turns_echo_back_on(self):
        c = self.client
        # The second input_to finds the first pending and is refused.
        c.send(b"password\r\n")
        c.read_until(b"=> (1, 0)")
        self.assertIn((WILL, ECHO), c.commands)
        self.assertNotIn((WONT, ECHO), c.commands)
        c.send(b"secret\r\nlook\r\n")
        text = c.read_until(b"test room")
        self.assertIn(b'Password: => (1, 0)\r\ngot "secret"\r\n> You see a test room.', text)
        out = self.driver.wait_for('/u/1 got "secret" ("carried")')
        self.assertIn('/u/1 got "secret" ("carried")', out)
        # Echo came back on before the handler ran.
        wont_at = c.events.index(("cmd", WONT, ECHO))
        got_at = next(i for i, e in enumerate(c.events) if isinstance(e, bytes) and b"got" in e)
        self.assertLess(wont_at, got_at)

    def test_go_ahead_after_every_command_of_a_negotiating_client(self):
        c = self.client
        # The client answers WILL ECHO: from then on each command run ends
        # in IAC GA, also when no prompt is sent (an input_to is pending).
        c.send(b"password\r\n")
        c.read_until(b"=> (1, 0)")
        # The WILL ECHO came first and was answered then, ahead of the lines.
        self.assertIn((WILL, ECHO), c.commands)
        c.send(b"secret\r\nlook\r\nask\r\n")
        c.read_until(b"=> 1\r\n")
        c.send(b"x\r\n")
        c.read_until(b'got "x"')
        deadline = time.monotonic() + net.TIMEOUT
        while c.commands.count((GA, None)) < 4 and time.monotonic() < deadline:
            c._feed(c.sock.recv(4096))
        self.assertEqual(c.commands.count((GA, None)), 4)

    def test_hidden_line_never_reaches_the_debug_log(self):
        c = self.client
        c.send(b"debug\r\npassword\r\n")
        c.read_until(b"=> (1, 0)")
        c.send(b"hunter2\r\nlook\r\n")
        c.read_until(b"test room")
        out = self.driver.wait_for("user_command = (look)")
        self.assertIn("get_user_command: user_command = (password)", out)
        self.assertIn("get_user_command: user_command = (<hidden>)", out)
        self.assertIn("get_user_command: user_command = (look)", out)
        # Only the handler's own log line (LPC's choice) holds the word.
        self.assertEqual(out.count("hunter2"), 1, out)

    def test_input_to_escape_and_extra_arguments(self):
        c = self.client
        # A string as second argument is the first extra argument; "!look"
        # runs look and leaves the input_to pending (no prompt meanwhile).
        c.send(b"ask\r\n!look\r\nanswer\r\n")
        c.read_until(b'got "answer"')
        out = self.driver.wait_for('got "answer"')
        self.assertIn('/u/1 got "answer" ("as extra", 3)', out)
        self.assertIn(b'=> 1\r\nYou see a test room.\r\ngot "answer"\r\n> ', c.read_until(b'> '))
        # With the no-escape flag the handler takes "!look" whole.
        c.send(b"ask strict\r\n!look\r\n")
        c.read_until(b'got "!look"')
        self.assertIn('/u/1 got "!look" ()', self.driver.wait_for('got "!look"'))

    def test_lines_of_an_editing_user_go_to_the_editor_unless_escaped(self):
        c = self.client
        c.send(b"edit\r\n")
        c.read_until(b":")
        # "!look" runs as a command and the session stays open: the
        # editor's prompt follows, and its commands still work.
        c.send(b"!look\r\n")
        c.read_until(b"test room.\r\n:")
        c.send(b"Q\r\nlook\r\n")
        text = c.read_until(b"test room.\r\n> ")
        self.assertEqual(text, b"No file.\r\n:You see a test room.\r\n:Exit from ed.\r\n"
                               b"> You see a test room.\r\n> ")

    def test_get_char_takes_whole_characters(self):
        c = self.client
        c.send(b"key\r\n")
        c.read_until(b"=> (1, 4, 1)")
        self.assertIn((WILL, SGA), c.commands)
        # A three-byte character sent in two pieces arrives once, whole.
        c.send(b"\xe2")
        self.assertTrue(wait_peer_queue(c.sock, lambda n: n == 0, net.TIMEOUT))
        c.send(b"\x82\xac")
        self.driver.wait_for('/u/1 char "\u20ac"')
        # Line mode again: the client is told, commands run.
        c.send(b"look\r\n")
        c.read_until(b"test room")
        self.assertIn((WONT, SGA), c.commands)
        # "+" asks for the next character (character mode stays); then
        # what was typed ahead after the last character is dropped.
        c.send(b"key\r\n")
        c.read_until(b"=> (1, 4, 1)\r\n")
        c.send(b"+xlook\r\n")
        out = self.driver.wait_for('/u/1 char "x"')
        self.assertIn('/u/1 char "\u20ac"\n', out)
        self.assertIn('/u/1 char "+"\n/u/1 char "x"\n', out)
        c.send(b"say done\r\n")
        text = c.read_until(b"You say: done")
        self.assertEqual(text.count(b"test room"), 1, text)

    def test_user_and_connection_efuns(self):
        c = self.client
        c.send(b"report\r\nwizard\r\n")
        text = c.read_until(b"=> 0\r\n")
        host = socket.gethostname()
        self.assertIn(f'=> (1, 1, 0, "127.0.0.1", 1, {self.port}, 0, 0, 1, 1, "{host}")\r\n'
                      "> => 1\r\n=> 0\r\n".encode(), text)

    def test_this_interactive_in_a_command_a_call_out_and_a_heart_beat(self):
        self.client.send(b"whose\r\n")
        self.client.read_until(b"=> 1\r\n")
        self.driver.wait_for("call_out player")
        out = self.driver.wait_for("heart_beat interactive")
        self.assertIn("/u/1 call_out player 1 interactive 0\n", out)
        self.assertIn("/u/1 heart_beat interactive 1\n", out)

    def test_network_stats_count_each_port(self):
        c = self.client
        c.send(b"stats\r\n")
        # 8 totals and 4 counters for each of the two ports.
        self.assertIn(b"=> (16, 1, 1, 0)\r\n", c.read_until(b"=> (16"))

    def test_input_request_efuns(self):
        c = self.client
        # remove_get_char cancels once, then finds nothing; remove_charmode
        # answers the flag word left: no-escape 0x2, process_input 0x10,
        # write_prompt 0x20.
        c.send(b"flags\r\n")
        c.read_until(b"=> 1\r\n")
        c.send(b"cancel\r\nnul\r\n")
        text = c.read_until(b"=> 1\r\n> ")
        self.assertIn(b"=> 50\r\n=> 1\r\n> => (1, 1, -1, 0)\r\n> [\x00=> 1\r\n> ", text)

    def test_remove_interactive_disconnects(self):
        c = self.client
        c.send(b"bye\r\n")
        text = c.read_until_closed()
        self.assertTrue(text.endswith(b"Goodbye.\r\n"), text)
        out = self.driver.wait_for("/u/1 net_dead")
        self.assertIn("/u/1 nullbyte while closing -2\n/u/1 net_dead\n", out)

    def test_hidden_users_are_listed_to_hidden_objects_only(self):
        other = Client(self.port)
        self.addCleanup(other.close)
        self.driver.wait_for("/u/2 logon")
        self.client.send(b"hide\r\n")
        self.assertIn(b"=> 2\r\n", self.client.read_until(b"\r\n> "))
        other.send(b"who\r\n")
        self.assertIn(b"=> 1\r\n", other.read_until(b"\r\n> "))


class UsersPastTheArrayLimit(unittest.TestCase):
    def test_users_lists_the_first_connections_that_fit(self):
        # Room for two elements in an array and three connections: users()
        # gives the first two in connection order.
        port = free_port()
        driver = net.Driver(f"external_port_1 : ascii {port}\nmaximum array size : 2\n",
                            [("u/1.c", USER)])
        self.addCleanup(driver.stop)
        self.assertTrue(driver.started(), driver.output())
        socks = []
        for n in (1, 2, 3):
            socks.append(net.connect(port))
            self.addCleanup(socks[-1].close)
            self.assertIn(f"/u/{n} logon", driver.wait_for(f"/u/{n} logon"))
        socks[0].sendall(b"users\n")
        received = b""
        while b"\n" not in received.partition(b"=> ")[2]:
            chunk = socks[0].recv(4096)
            if not chunk:
                break
            received += chunk
        self.assertIn(b'=> ("/u/1", "/u/2")\n', received, driver.output())


if __name__ == "__main__":
    unittest.main()
