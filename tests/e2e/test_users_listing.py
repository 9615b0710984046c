"""users() while the master's valid_hide, asked whether a hidden user may be
seen, ends another user's connection: the list of connections changes under
the listing, and every user still connected is listed once."""

import os
import socket
import unittest

from driver_support import ScratchDriver, base_config, free_port

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 30

with open(os.path.join(HERE, "net_lib", "master.c")) as f:
    MASTER = f.read() + """
// /u/1 may hide.  Asked for anyone else, the question destructs /u/2 first
// and refuses.
int valid_hide(object who) {
  object other;
  if (!who) return 0;
  if (file_name(who) == "/u/1") return 1;
  if (other = find_object("/u/2")) destruct(other);
  return 0;
}
"""

HIDER = """inherit "/user";
void logon() {
  set_hide(1);
  ::logon();
}
"""

ASKER = """inherit "/user";
int process_input(mixed input) {
  if (input != "who") return ::process_input(input);
  say_log("users " + implode(map(users(), (: file_name :)), ","));
  return 1;
}
"""


class UsersWhileConnectionsEnd(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        self.driver = ScratchDriver("net_lib", base_config("Users Test") + f"external_port_1 : ascii {self.port}\n",
                                    extra_files=(("master.c", MASTER), ("u/1.c", HIDER), ("u/3.c", ASKER)))
        self.addCleanup(self.driver.stop)
        self.assertTrue(self.driver.started(), self.driver.output())

    def log_on(self, n):
        """Connects user /u/n and waits for its logon."""
        s = socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)
        self.addCleanup(s.close)
        self.assertIn(f"/u/{n} logon", self.driver.wait_for(f"/u/{n} logon"))
        return s

    def test_each_user_still_connected_is_listed_once(self):
        asker = [self.log_on(n) for n in (1, 2, 3)][2]
        asker.sendall(b"who\n")
        out = self.driver.wait_for("/u/3 users ")
        listed = [line for line in out.splitlines() if line.startswith("/u/3 users ")]
        # /u/1 is hidden from /u/3, and /u/2 went while the question ran.
        self.assertEqual(["/u/3 users /u/3"], listed, out[-2000:])
        self.assertIsNone(self.driver.proc.poll(), out[-2000:])


if __name__ == "__main__":
    unittest.main()
