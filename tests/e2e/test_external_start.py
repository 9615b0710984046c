"""external_start end to end: configured programs run as child processes
whose standard input and output are an LPC socket; their arguments reach
them as an argument vector (no shell), and their exit closes the socket
with its close callback."""

import unittest

from sock_support import Driver

CONFIG = """external_cmd_1 : /bin/cat
external_cmd_2 : "/usr/bin/printf" "[%s]\\n"
external_cmd_3 :    /bin/cat   
external_cmd_4 : /nonexistent/program
"""


class ExternalStart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = Driver(CONFIG)

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()

    def setUp(self):
        self.ctl = self.driver.control()

    def tearDown(self):
        self.ctl.close()

    def test_cat_echoes_and_closes_when_it_exits(self):
        for op, which in (("external", 1), ("external_fp", 3)):
            with self.subTest(op=op, which=which):
                fd = self.ctl.call(op, which, [])
                self.assertGreaterEqual(fd, 0)
                self.assertEqual(["DATA_XFER", "STREAM", "", ""], self.ctl.call("status", fd)[1:5])
                self.assertEqual(1, self.ctl.call("write", fd, "hello\n"))
                self.assertEqual("hello\n", self.ctl.read_text(fd, "hello\n"))
                self.assertEqual(1, self.ctl.call("close", fd))
        # cat ends by itself on a file it cannot open: its message, then the
        # close callback.
        fd = self.ctl.call("external", 1, ["/nonexistent/file"])
        self.assertIn("/nonexistent/file: No such file or directory",
                      self.ctl.read_text(fd, "directory\n"))
        self.assertEqual(["close", fd], self.ctl.wait_kind("close", fd))
        self.assertEqual("CLOSED", self.ctl.call("status", fd)[1])

    def test_arguments_are_an_argument_vector(self):
        for args, want in ((["a b", "", 'c"d', "e\\"], '[a b]\n[]\n[c"d]\n[e\\]\n'),
                           ("-a b", "[-a]\n[b]\n"),
                           ("x;y $(id) `id` | z > out", "[x;y]\n[$(id)]\n[`id`]\n[|]\n[z]\n[>]\n[out]\n"),
                           ('"q r" s\\"t', '[q r]\n[s"t]\n'),
                           ([], "[]\n")):
            with self.subTest(args=args):
                fd = self.ctl.call("external", 2, args)
                self.assertEqual(want, self.ctl.read_text(fd, want))
                self.assertEqual(["close", fd], self.ctl.wait_kind("close", fd))

    def test_errors(self):
        def open_sockets():
            size = self.ctl.call("table_size")
            return [fd for fd in range(size) if self.ctl.call("status", fd)[1] != "CLOSED"]

        before = open_sockets()
        for which in (0, 101, 5):
            with self.assertRaises(RuntimeError) as e:
                self.ctl.call("external", which, [])
            self.assertEqual("*Bad argument 1 to external_start()\n", e.exception.args[0])
        with self.assertRaises(RuntimeError) as e:
            self.ctl.call("external", 1, ["a", 2])
        self.assertEqual("*Bad argument list item 1 to external_start()\n", e.exception.args[0])
        # A program that cannot start leaves no socket behind.
        with self.assertRaises(RuntimeError) as e:
            self.ctl.call("external", 4, [])
        self.assertEqual("*CreateProcess() in external_start() failed: No such file or directory\n",
                         e.exception.args[0])
        self.ctl.call("refuse", 1)
        try:
            self.assertEqual(-7, self.ctl.call("external", 1, []))
            self.assertEqual(["external", [-1, self.ctl.call("self"), "N/A", -1]],
                             self.ctl.call("last_request"))
        finally:
            self.ctl.call("refuse", 0)
        self.assertEqual(before, open_sockets())


if __name__ == "__main__":
    unittest.main()
