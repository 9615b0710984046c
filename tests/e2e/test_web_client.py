"""The example world's browser client in headless Chromium: the page comes
from the world's websocket port, logs in over the WebSocket, runs a command
and shows its output, recalls typed lines, and renders ANSI colours."""

import os
import sys

# Selenium is Debian's package: it lives with Debian's python.
if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from driver_support import ScratchWorld

TIMEOUT = 60


class WebClient(unittest.TestCase):
    def setUp(self):
        example = ScratchWorld("web_client.")
        self.addCleanup(example.stop)
        self.assertTrue(example.started(TIMEOUT), example.output())
        scratch, self.port, self.proc = example.scratch, example.ws_port, example.proc

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    f"--user-data-dir={os.path.join(scratch, 'chromium')}"):
            options.add_argument(arg)
        self.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.addCleanup(self.browser.quit)
        self.browser.set_page_load_timeout(TIMEOUT)
        self.browser.set_script_timeout(TIMEOUT)

    def wait_for_output(self, text):
        output = self.browser.find_element(By.ID, "output")
        WebDriverWait(self.browser, TIMEOUT).until(lambda _: text in output.text,
                                                   f"{text!r} never shown")
        return output.text

    def test_log_in_play_recall_and_colours(self):
        self.browser.get(f"http://127.0.0.1:{self.port}/")
        self.assertEqual(self.browser.title, "Example World")
        self.wait_for_output("What is your name?")
        status = self.browser.find_element(By.ID, "status")
        self.assertEqual(status.text, "connected")

        line = self.browser.find_element(By.ID, "input")
        line.send_keys("ada", Keys.ENTER)
        self.wait_for_output('Hello, Ada.  Type "help" for the commands.')
        line.send_keys("say hello there", Keys.ENTER)
        text = self.wait_for_output("You say: hello there")
        # What was typed is echoed in the pane, in order with the answers.
        self.assertLess(text.index("ada\nHello, Ada"), text.index("say hello there\nYou say"))

        line.send_keys(Keys.ARROW_UP)
        self.assertEqual(line.get_attribute("value"), "say hello there")
        line.send_keys(Keys.ARROW_UP)
        self.assertEqual(line.get_attribute("value"), "ada")
        line.send_keys(Keys.ARROW_DOWN, Keys.ARROW_DOWN)
        self.assertEqual(line.get_attribute("value"), "")

        line.send_keys("quit", Keys.ENTER)
        self.wait_for_output("Goodbye.")
        self.wait_for_output("[connection closed]")
        self.assertEqual(status.text, "disconnected")

        # ANSI colours, through the page's own renderer; a sequence cut between
        # two frames still applies.
        spans = self.browser.execute_script(
            "output.textContent = '';"
            "show('plain \\x1b[1;3'); show('1mred\\x1b[0m \\x1b[42mgreen\\x1b[49m done\\n');"
            "return Array.from(output.children).map(s => [s.textContent, s.className]);")
        self.assertEqual(spans, [["plain ", ""], ["red", "b fg9"], [" ", ""], ["green", "bg2"],
                                 [" done\n", ""]])

    def test_256_colour_and_true_colour_sequences(self):
        self.browser.get(f"http://127.0.0.1:{self.port}/")
        self.wait_for_output("What is your name?")
        # Each case: what the server sends, and the text, classes, colour and
        # background of the span that shows "x".
        cases = [
            ("\x1b[38;5;33mx", ["x", "", "rgb(0, 135, 255)", ""]),
            ("\x1b[38;5;9mx", ["x", "fg9", "", ""]),
            ("\x1b[38;5;244mx", ["x", "", "rgb(128, 128, 128)", ""]),
            ("\x1b[38;2;10;20;30mx", ["x", "", "rgb(10, 20, 30)", ""]),
            ("\x1b[38:2::10:20:30mx", ["x", "", "rgb(10, 20, 30)", ""]),
            ("\x1b[48;5;41mx", ["x", "", "", "rgb(0, 215, 95)"]),
            ("\x1b[48;2;1;2;3;1mx", ["x", "b", "", "rgb(1, 2, 3)"]),
            # Malformed or foreign sequences change nothing and show nothing.
            ("\x1b[38;5mx", ["x", "", "", ""]),
            ("\x1b[38;2;300;0;0mx", ["x", "", "", ""]),
            ("\x1b[?25lx", ["x", "", "", ""]),
        ]
        for sent, span in cases:
            with self.subTest(sent=sent):
                got = self.browser.execute_script(
                    "output.textContent = ''; show('\\x1b[0m'); show(arguments[0]); show('\\x1b[0m');"
                    "return Array.from(output.children).filter(s => s.textContent)"
                    ".map(s => [s.textContent, s.className, s.style.color, s.style.backgroundColor]);",
                    sent)
                self.assertEqual(got, [span])

    def test_no_missing_files_of_its_own(self):
        base = f"http://127.0.0.1:{self.port}"
        for path in ("/favicon.ico", "/error.css"):
            with self.subTest(path=path):
                with urllib.request.urlopen(base + path, timeout=TIMEOUT) as r:
                    self.assertEqual(r.status, 200)
                    self.assertTrue(r.read())
        # The server's own error page is what links /error.css.
        with self.assertRaises(urllib.error.HTTPError) as missing:
            urllib.request.urlopen(base + "/no-such-page", timeout=TIMEOUT)
        self.assertEqual(missing.exception.code, 404)
        self.assertIn(b'href="/error.css"', missing.exception.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
