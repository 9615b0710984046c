"""Telnet negotiation and the MUD client protocols end to end: a raw-socket
client on a telnet port checks the exact bytes the driver sends (its opening
negotiations, the reply to each option, subnegotiations, MCCP compression)
and, through the net_lib test mudlib's debug log, the applies it calls."""

import os
import socket
import time
import unittest
import zlib

from driver_support import TELNET_GREETING, OrderedOutput, free_port, wait_peer_queue
from test_net_ports import TIMEOUT, Driver

IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
TTYPE, NAWS, NEW_ENVIRON, CHARSET, MSSP, COMPRESS2 = 24, 31, 39, 42, 70, 86
MSDP, MSP, MXP, ZMP, GMCP = 69, 90, 91, 93, 201

# The user object logs every telnet apply it gets; "call <code>" runs a line
# of LPC so that the tests drive the telnet efuns.
USER = r"""inherit "/user";
void logon() { ::logon(); set_debug_level("telnet"); }
void terminal_type(string t) { say_log(sprintf("terminal_type %O", t)); }
void window_size(int w, int h) {
  say_log(sprintf("window_size %d %d", w, h));
  if (w == 1) destruct(this_object());
}
void telnet_suboption(string s) { say_log(sprintf("telnet_suboption %O", s)); }
void gmcp_enable() { say_log("gmcp_enable"); }
void gmcp(string s) { say_log(sprintf("gmcp %O", s)); }
void msdp_enable() { say_log("msdp_enable"); }
void msdp(string s) { say_log(sprintf("msdp %O", s)); }
void msp_enable() { say_log("msp_enable"); }
void mxp_enable() { say_log("mxp_enable"); }
void zmp_command(string c, string *args) { say_log(sprintf("zmp_command %O %O", c, args)); }
void receive_environ(string n, string v) { say_log(sprintf("receive_environ %O %O", n, v)); }
// An MXP line tag " [1z<result>" returns the result it names.
mixed mxp_tag(string line) {
  say_log(sprintf("mxp_tag %O", line));
  return ([ "number": 1, "zero": 0, "string": "x", "array": ({}), "object": this_object() ])[line[4..]];
}
// Keeps the driver busy until the test creates /go (at most 10 seconds).
void spin() {
  int end = time() + 10;
  say_log("spin");
  while (file_size("/go") < 0 && time() < end) ;
}
// "do <what>" calls a telnet efun; "done" marks the end of what it sent.
int process_input(string line) {
  mixed r;
  if (strlen(line) > 1000) {
    say_log(sprintf("line of %d bytes", strlen(line)));
    return 1;
  }
  switch (line) {
  case "do zmp": send_zmp("zmp.ping", ({})); break;
  case "do zmp args": send_zmp("zmp.check", ({ "a", 7, "b" })); break;
  case "do msdp int": send_msdp_variable("HEALTH", 50); break;
  case "do msdp negative": send_msdp_variable("HEALTH", -5); break;
  case "do msdp float": send_msdp_variable("RATE", 1.5); break;
  case "do msdp string": send_msdp_variable("NAME", "Bo\n"); break;
  case "do msdp buffer": r = allocate_buffer(2); r[1] = 255; send_msdp_variable("RAW", r); break;
  case "do msdp array": r = catch(send_msdp_variable("BAD", ({}))); say_log(sprintf("error %O", r)); break;
  case "do gmcp": send_gmcp("Core.Ping \u00e9"); break;
  case "do gmcp euro": send_gmcp("Core.Ping \u20ac"); break;
  case "do charset": write("\u00ff\n"); write("\u00ff\u20ac\n"); break;
  case "do spin": call_out("spin", 0); break;
  case "do msp": telnet_msp_oob("!!SOUND(x.wav)"); break;
  case "do term type": request_term_type(); break;
  case "do start term type": start_request_term_type(); break;
  case "do term size": request_term_size(); break;
  case "do no term size": request_term_size(0); break;
  case "do nop": telnet_nop(); break;
  case "do ga": telnet_ga(); break;
  case "do mxp": act_mxp(); break;
  case "do has":
    say_log(sprintf("has %d%d%d%d%d %d", has_mxp(), has_gmcp(), has_msp(), has_msdp(), has_zmp(),
                    has_gmcp(load_object("/u/8"))));
    break;
  default: return ::process_input(line);
  }
  write("done\n");
  return 1;
}
"""


def sb(option, payload=b""):
    return bytes([IAC, SB, option]) + payload + bytes([IAC, SE])


def neg(cmd, option):
    return bytes([IAC, cmd, option])


class Client:
    """A raw telnet client: exact reads with a deadline."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.pending = b""

    def read(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.pending += chunk
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def read_until(self, marker):
        while marker not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.pending += chunk
        at = self.pending.find(marker)
        if at < 0:
            data, self.pending = self.pending, b""
            return data
        data, self.pending = self.pending[:at + len(marker)], self.pending[at + len(marker):]
        return data

    def close(self):
        self.sock.close()


class TelnetTest(unittest.TestCase):
    CONFIG = ""
    GREETING = TELNET_GREETING  # what the configuration makes a new connection receive

    def setUp(self):
        self.port = free_port()
        files = [(f"u/{n}.c", USER) for n in range(1, 5)]
        with open(os.path.join(os.path.dirname(__file__), "net_lib", "master.c")) as f:
            files.append(("master.c", f.read() + self.MASTER_EXTRA))
        self.driver = Driver(f"external_port_1 : telnet {self.port}\n" + self.CONFIG, files)
        self.assertTrue(self.driver.started(), self.driver.output())
        self.clients = []

    MASTER_EXTRA = ""

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.driver.stop()

    def client(self, user=1):
        c = Client(self.port)
        self.clients.append(c)
        self.assertEqual(c.read(len(self.GREETING)), self.GREETING)
        self.driver.wait_for(f"/u/{user} logon")
        return c

    def log(self, text, count=1):
        out = self.driver.wait_for(text, count)
        self.assertIn(text, out)
        return out

    def do(self, c, what, peer=False):
        """Runs "do <what>" in the user object; the bytes it sent.  A client
        that has answered negotiations (peer) gets a go-ahead after each
        prompt: the one of the command before is left out."""
        c.sock.sendall(b"do " + what.encode() + b"\n")
        sent = c.read_until(b"done\r\n> ")[:-len(b"done\r\n> ")]
        if peer and sent.startswith(bytes([IAC, 249])):
            sent = sent[2:]
        return sent

    def mssp_table(self, c):
        """The variables of the next MSSP subnegotiation: [(name, [values])]."""
        data = c.read_until(bytes([IAC, SE]))
        self.assertTrue(data.startswith(bytes([IAC, SB, MSSP])), data)
        table = []
        for var in data[3:-2].split(b"\x01")[1:]:
            name, *values = var.split(b"\x02")
            table.append((name.decode(), [v.decode() for v in values]))
        return table


class Negotiation(TelnetTest):
    def test_replies_to_each_option(self):
        c = self.client()
        # (client sends, the exact reply, a line the user object logs)
        cases = [
            (neg(WILL, TTYPE), sb(TTYPE, b"\x01"), None),
            (sb(TTYPE, b"\x00xterm"), b"", '/u/1 terminal_type "xterm"'),
            (neg(WILL, NAWS) + sb(NAWS, b"\x00\x50\x00\x18"), b"", "/u/1 window_size 80 24"),
            (bytes([IAC, 246]), b"\n[-Yes-] \n", None),
            (neg(WILL, MXP), neg(DONT, MXP), None),
            (sb(200, b"A\x00B"), b"", '/u/1 telnet_suboption "AIB"'),
            (neg(DO, CHARSET), sb(CHARSET, b"\x01;UTF-8"), None),
            (neg(DO, 99), neg(WONT, 99), None),
            (neg(DO, GMCP), neg(WILL, GMCP), "/u/1 gmcp_enable"),
            # Payloads reach LPC as valid UTF-8.
            (sb(GMCP, b"Core.Hello \xff\xff{}"), b"", '/u/1 gmcp "Core.Hello \ufffd{}"'),
            (sb(TTYPE, b"\x00bad\xc3"), b"", '/u/1 terminal_type "bad\ufffd"'),
            (neg(DO, MSDP), neg(WILL, MSDP), "/u/1 msdp_enable"),
            (sb(MSDP, b"\x01LIST\x02COMMANDS"), b"", '/u/1 msdp "\x01LIST\x02COMMANDS"'),
            (neg(DO, MSP), b"", "/u/1 msp_enable"),
            (neg(DONT, MSP), neg(WONT, MSP), None),
            (neg(DO, ZMP), neg(WILL, ZMP), None),
            (sb(ZMP, b"zmp.ident\x00client\x001.0\x00"), b"",
             '/u/1 zmp_command "zmp.ident" ({ /* sizeof() == 2 */\n  "client",\n  "1.0"\n})'),
            (neg(WILL, NEW_ENVIRON), sb(NEW_ENVIRON, b"\x01"), None),
            (sb(NEW_ENVIRON, b"\x00\x00USER\x01me\x03LANG\x01en\xff\xff"), b"",
             '/u/1 receive_environ "LANG" "en\ufffd"'),
            # Nothing else was sent.
            (bytes([IAC, 246]), b"\n[-Yes-] \n", None),
            # A line typed among negotiations reaches the user object alone.
            (neg(WILL, 1) + b"typed\r\n", neg(DO, 1), '/u/1 input "typed"'),
        ]
        for sent, reply, logged in cases:
            with self.subTest(sent=sent):
                c.sock.sendall(sent)
                if logged:
                    self.log(logged)
                if reply:
                    self.assertEqual(c.read(len(reply)), reply)
        out = self.driver.output()
        self.assertIn('/u/1 receive_environ "USER" "me"\n/u/1 receive_environ "LANG"', out)

    def test_mssp_defaults(self):
        c = self.client()
        c.sock.sendall(neg(DO, MSSP))
        table = dict(self.mssp_table(c))
        self.assertEqual(table["NAME"], ["Net Test"])
        self.assertEqual(table["PLAYERS"], ["1"])
        self.assertTrue(table["UPTIME"][0].isdigit(), table)

    def test_linemode_client(self):
        c = self.client()
        c.sock.sendall(neg(WILL, 34))
        # Accepted (DO LINEMODE) and told to edit locally.
        self.assertEqual(c.read(10), neg(DO, 34) + sb(34, b"\x01\x03"))
        # A mode without the acknowledgement bit is acknowledged; a WILL
        # among the LINEMODE options is refused.
        c.sock.sendall(sb(34, b"\x01\x01") + sb(34, bytes([WILL, 3])))
        self.assertEqual(c.read(14), sb(34, b"\x01\x07") + sb(34, bytes([DONT, 3])))
        # A LINEMODE client asking for SGA gets it.
        c.sock.sendall(neg(DO, 3))
        self.assertEqual(c.read(3), neg(WILL, 3))

    def test_an_apply_that_ends_the_connection_mid_packet(self):
        c = self.client()
        # The rest of the packet is parsed after the user object is gone.
        c.sock.sendall(sb(NAWS, b"\x00\x01\x00\x01") + sb(NAWS, b"\x00\x02\x00\x02") +
                       neg(WILL, TTYPE) + sb(GMCP, b"x") + b"typed\r\n")
        self.assertEqual(c.read_until(b"never"), b"")  # closed
        c2 = self.client(user=2)
        c2.sock.sendall(neg(WILL, NAWS) + sb(NAWS, b"\x00\x50\x00\x18"))
        out = self.log("/u/2 window_size 80 24")
        self.assertNotIn("window_size 2 2", out)
        self.assertNotIn('input "typed"', out)

    def test_oversized_subnegotiation_is_dropped(self):
        c = self.client()
        c.sock.sendall(sb(GMCP, b"x" * 20000) + b"\r\nafter\r\n")
        out = self.log('/u/1 input "after"')
        self.assertIn("TELNET_EV_WARNING: subnegotiation buffer size limit reached.", out)
        self.assertNotIn("/u/1 gmcp", out)
        self.assertNotIn('input "x', out)

    def test_compression_starts_a_zlib_stream(self):
        c = self.client()
        c.sock.sendall(neg(DO, COMPRESS2))
        self.assertEqual(c.read(5), sb(COMPRESS2))
        c.sock.sendall(b"echo one\\ntwo\n")
        z = zlib.decompressobj()
        text = b""
        deadline = time.monotonic() + TIMEOUT
        while b"> " not in text and time.monotonic() < deadline:
            text += z.decompress(c.read(1))
        self.assertIn(b"one\r\ntwo> ", text)
        # A second request cannot start it again; the stream goes on.
        c.sock.sendall(neg(DO, COMPRESS2) + b"echo three\n")
        while b"three" not in text and time.monotonic() < deadline:
            text += z.decompress(c.read(1))
        self.assertTrue(text.endswith(b"three"), text)


class Efuns(TelnetTest):
    MASTER_EXTRA = """
mapping get_mud_stats() {
  return ([ "PLAYERS": "many", "CODEBASE": ({ "one", 2, "two" }), 5: "skipped", "AREAS": 3 ]);
}
"""

    def test_senders(self):
        c = self.client()
        cases = [
            ("zmp", sb(ZMP, b"zmp.ping\0")),
            ("zmp args", sb(ZMP, b"zmp.check\0a\0b\0")),
            ("msdp int", sb(MSDP, b"\x01HEALTH\x0250")),
            ("msdp negative", sb(MSDP, b"\x01HEALTH\x02-5")),
            ("msdp float", sb(MSDP, b"\x01RATE\x021.500000")),
            ("msdp string", sb(MSDP, b"\x01NAME\x02Bo\n")),
            ("msdp buffer", sb(MSDP, b"\x01RAW\x02\x00\xff\xff")),
            ("msdp array", b""),
            ("gmcp", sb(GMCP, "Core.Ping \u00e9".encode())),
            ("msp", b""),  # MSP is off: nothing
            ("term type", bytes([IAC, SB, TTYPE, 1, IAC, SE])),
            ("start term type", neg(DO, TTYPE)),
            ("term size", neg(DO, NAWS)),
            ("no term size", neg(DONT, NAWS)),
            ("nop", bytes([IAC, 241])),
            ("ga", bytes([IAC, 249])),
            ("mxp", sb(MXP)),
        ]
        for what, sent in cases:
            with self.subTest(what=what):
                self.assertEqual(self.do(c, what), sent)
        self.log('/u/1 error "*Bad argument 2 to send_msdp_variable()')
        # The protocols a client switches on are seen by the has_ efuns.
        self.assertEqual(self.do(c, "has"), b"")
        self.log("/u/1 has 00000 0")
        c.sock.sendall(neg(DO, MSP) + neg(DO, GMCP) + neg(DO, MSDP) + neg(DO, ZMP))
        self.log("/u/1 msdp_enable")
        self.assertEqual(self.do(c, "msp", peer=True), neg(WILL, GMCP) + neg(WILL, MSDP) + neg(WILL, ZMP) +
                         sb(MSP, b"!!SOUND(x.wav)"))
        self.assertEqual(self.do(c, "has", peer=True), b"")
        self.log("/u/1 has 01111 0")

    def test_mssp_table_from_the_master(self):
        c = self.client()
        c.sock.sendall(neg(DO, MSSP))
        table = self.mssp_table(c)
        names = [name for name, _ in table]
        self.assertEqual(sorted(names), ["CODEBASE", "NAME", "PLAYERS", "UPTIME"])
        table = dict(table)
        self.assertEqual(table["PLAYERS"], ["many"])
        self.assertEqual(table["CODEBASE"], ["one", "two"])


class Charsets(TelnetTest):
    """A connection's character set: what it cannot hold goes out as UTF-8
    (quietly: the conversion fails already when it is sized) and comes in as
    received, with a log line."""

    def set_encoding(self, c, name):
        c.sock.sendall(f"encoding {name}\n".encode())
        self.log(f'/u/1 set_encoding "{name}"')
        c.read_until(b"> ")

    def test_output_the_set_cannot_hold_goes_out_as_utf8(self):
        c = self.client()
        self.set_encoding(c, "ISO-8859-1")
        self.assertEqual(self.do(c, "charset"),
                         b"\xff\xff\r\n" + "\u00ff\u20ac".encode() + b"\r\n")
        self.assertEqual(self.do(c, "gmcp"), sb(GMCP, b"Core.Ping \xe9"))
        self.assertEqual(self.do(c, "gmcp euro"), sb(GMCP, "Core.Ping \u20ac".encode()))
        self.assertNotIn("add_message: Translation failed!\n", self.driver.output())

    def test_a_character_of_the_set_split_between_reads_arrives_whole(self):
        c = self.client()
        self.set_encoding(c, "gb18030")
        c.sock.sendall(b"a\xd2")
        self.assertTrue(wait_peer_queue(c.sock, lambda n: n == 0, TIMEOUT))
        c.sock.sendall(b"\xbb\n")
        out = self.log('/u/1 input "a\u4e00"')
        self.assertNotIn("Translation failed", out)

    def test_input_the_set_cannot_hold_is_taken_as_received(self):
        c = self.client()
        self.set_encoding(c, "US-ASCII")
        c.sock.sendall("caf\u00e9\n".encode())
        out = self.log('/u/1 input "caf\u00e9"')
        self.assertIn("add_message: Translation failed!\n", out)


class MxpTags(TelnetTest):
    CONFIG = "enable mxp : 1\n"
    GREETING = TELNET_GREETING[:12] + neg(DO, MXP) + TELNET_GREETING[12:]

    def test_only_a_nonzero_number_from_mxp_tag_ends_the_line(self):
        c = self.client()
        c.sock.sendall(neg(WILL, MXP))
        self.log("/u/1 mxp_enable")
        kinds = {"number": False, "zero": True, "string": True, "array": True, "object": True}
        c.sock.sendall(b"".join(b"\x1b[1z" + k.encode() + b"\n" for k in kinds) + b"end\n")
        out = self.log('/u/1 input "end"')
        for kind, goes_on in kinds.items():
            with self.subTest(kind=kind):
                self.assertIn(f'/u/1 mxp_tag " [1z{kind}"', out)
                self.assertEqual(f'/u/1 input " [1z{kind}"' in out, goes_on)


class LongLines(TelnetTest):
    def test_a_line_that_fills_the_reserve_of_the_buffer_is_dropped(self):
        c = self.client()
        # The reader keeps 64 KiB of the 1 MiB buffer free: 983,040 bytes
        # and the line end fit, one byte more does not.
        for n, delivered in ((983040, True), (983041, False), (1048574, False), (2000, True)):
            with self.subTest(n=n):
                c.sock.sendall(b"x" * n + b"\r\n" + f"after {n}\r\n".encode())
                out = self.log(f'/u/1 input "after {n}"')
                self.assertEqual(f"/u/1 line of {n} bytes\n" in out, delivered)


class ReportsBeforeTheLogon(TelnetTest, OrderedOutput):
    MASTER_EXTRA = """
void window_size(int w, int h) { debug_message(sprintf("master window_size %d %d", w, h)); }
"""

    def test_reports_reach_the_master_and_lines_wait_for_the_user(self):
        c = self.client()
        c.sock.sendall(b"do spin\n")
        self.log("/u/1 spin")
        # The driver is busy: the connection and everything it sends wait
        # for it, so the reports are there before the logon runs.
        c2 = Client(self.port)
        self.clients.append(c2)
        early = neg(WILL, NAWS) + sb(NAWS, b"\x00\x50\x00\x18") + neg(WILL, TTYPE) + b"early\r\n"
        c2.sock.sendall(early)
        self.assertTrue(wait_peer_queue(c2.sock, lambda n: n >= len(early), TIMEOUT))
        with open(self.driver.path("go"), "w"):
            pass
        self.assertEqual(c2.read(len(TELNET_GREETING) + 6), TELNET_GREETING + sb(TTYPE, b"\x01"))
        out = self.log('/u/2 input "early"')
        self.assert_in_order(out, ["/u/1 spin\n", "master window_size 80 24\n",
                                   f"connect on {self.port}\n", "/u/2 window_size 80 24\n",
                                   "/u/2 logon\n", '/u/2 input "early"\n'])
        self.assertEqual(out.count("master window_size"), 1)


class ProtocolsOffered(TelnetTest):
    CONFIG = "enable mxp : 1\nenable gmcp : 1\nenable msdp : 1\nenable zmp : 1\n"

    def test_configured_protocols_are_offered_in_order(self):
        c = Client(self.port)
        self.clients.append(c)
        want = (neg(DO, TTYPE) + neg(DO, NAWS) + neg(DO, NEW_ENVIRON) + neg(WILL, COMPRESS2) +
                neg(DO, MXP) + neg(WILL, GMCP) + neg(WILL, MSDP) + neg(WILL, ZMP) +
                neg(WILL, MSSP) + neg(WILL, CHARSET) + neg(WILL, MSP))
        self.assertEqual(c.read(len(want)), want)
        self.driver.wait_for("/u/1 logon")
        c.sock.sendall(neg(WILL, MXP))
        self.log("/u/1 mxp_enable")


if __name__ == "__main__":
    unittest.main(verbosity=2)
