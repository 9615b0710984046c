"""The reference check of scripts/gen_reference.py: an efun text that
contradicts the efun table (a value described for a void efun, a yes-or-no
answer that is no int, an argument the efun does not take) fails it."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("SOURCE_DIR",
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "scripts"))

import gen_reference  # noqa: E402


class EfunTexts(unittest.TestCase):
    def test_texts_checked_against_the_efun_row(self):
        # (result, min, max, text, the problem found or None)
        cases = [
            ("void", 1, 1, "A message to the command giver.", "describes a value"),
            ("void", 1, 1, "Sends a message to the command giver.", None),
            ("void", 1, 1, "Turns it on; returns the old state.", "says what it returns"),
            ("void", 1, 1, "Calls a function when the current function returns.", None),
            ("string", 1, 1, "Whether the object is told.", "answers yes or no"),
            ("int", 1, 1, "Whether the value is a float.", None),
            ("string", 1, 1, "The file a user edits; -1 when none.", "negative number"),
            ("int", 1, 1, "The size of a file in bytes; -1 when absent.", None),
            ("int", 2, 2, "For a file, ({ size, time }).", "array result"),
            ("mixed*", 2, 2, "For a file, ({ size, time }).", None),
            ("int", 1, 2, "The third argument picks the mode.", "at most 2"),
            ("int", 1, -1, "The third argument picks the mode.", None),
        ]
        for result, low, high, text, problem in cases:
            with self.subTest(text=text, result=result):
                found = gen_reference.check_efun_text("e", result, low, high, text)
                if problem is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(problem, found[0])
                    self.assertTrue(found[0].startswith("docs/src/efuns.txt: e: "), found[0])

    def test_check_fails_on_a_contradicting_text(self):
        # A copy of what the script reads, with write() described as a value.
        with tempfile.TemporaryDirectory(prefix="reference_check.") as root:
            for part in ("scripts", "docs", os.path.join("src", "vm", "internal"),
                         os.path.join("src", "base", "internal")):
                if part.startswith("src"):
                    os.makedirs(os.path.join(root, part))
                else:
                    shutil.copytree(os.path.join(SOURCE_DIR, part), os.path.join(root, part))
            for name in ("vm/internal/efun_defs.h", "vm/internal/master.cc",
                         "base/internal/rc.cc", "base/internal/log.cc"):
                shutil.copy(os.path.join(SOURCE_DIR, "src", name), os.path.join(root, "src", name))
            script = os.path.join(root, "scripts", "gen_reference.py")
            check = [sys.executable, script, "--check"]
            self.assertEqual(subprocess.run(check, capture_output=True).returncode, 0)
            texts = os.path.join(root, "docs", "src", "efuns.txt")
            with open(texts) as f:
                text = f.read()
            self.assertIn("\nwrite: Sends a message to the command giver.\n", text)
            with open(texts, "w") as f:
                f.write(text.replace("\nwrite: Sends a message", "\nwrite: A message"))
            r = subprocess.run(check, capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)
            self.assertIn("docs/src/efuns.txt: write: describes a value, but the efun returns "
                          "nothing (void)", r.stderr)


if __name__ == "__main__":
    unittest.main()
