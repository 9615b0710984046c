"""The regular-expression engine against Python's `re` on patterns whose
meaning both share (greedy repetition, sets, anchors, alternatives taken in
order): the leftmost match found through reg_assoc and the count of sscanf's
%(...) conversion must be what Python finds."""

import os
import re
import subprocess
import tempfile
import unittest

from shell_support import TARNWICK, shell_config

TIMEOUT = 60

CONFIG = shell_config("Regexp Check")

# (subject, pattern); ASCII only, so character and byte counts agree.
CASES = [
    ("abc", "b"),
    ("abcabc", "c$"),
    ("xaaay", "a+"),
    ("xaaay", "a*"),
    ("foo bar baz", "ba[rz]"),
    ("cat dog", "(dog|cat)"),
    ("aaa", "a?a"),
    ("a.b", r"\."),
    ("ab12cd", "[0-9]+"),
    ("ab12cd", "[^a-z]+"),
    ("abcabcx", "(abc)+"),
    ("xyz", "^y"),
    ("mississippi", "s+i"),
    ("aXbXc", "X.*X"),
    ("tab\there", r"\t"),
    ("key = value", "[a-z]+ *= *[a-z]+"),
    ("aab", "(a|ab)(c|bcd)?"),
]


def lpc_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t") + '"'


class RegexpAgainstPython(unittest.TestCase):
    def test_leftmost_matches_agree(self):
        lines = ['"--8<--"', "mixed r;"]
        for subject, pattern in CASES:
            s, p = lpc_string(subject), lpc_string(pattern)
            # start * 1000 + length of the first match, -1 for none.
            lines.append(f"(r = reg_assoc({s}, ({{ {p} }}), ({{ 1 }}))[0], "
                         f"sizeof(r) > 1 ? strlen(r[0]) * 1000 + strlen(r[1]) : -1)")
            # sscanf's conversion counts only a match at the current position.
            lines.append(f"sscanf({s}, \"%*({pattern_in_format(pattern)})\")")
        with tempfile.TemporaryDirectory(prefix="regexp_py.") as d:
            os.mkdir(os.path.join(d, "logs"))
            with open(os.path.join(d, "shell.cfg"), "w") as f:
                f.write(CONFIG)
            with open(os.path.join(d, "script.lpc"), "w") as f:
                f.write("\n".join(lines) + "\n")
            r = subprocess.run([TARNWICK, "shell.cfg", "script.lpc"], cwd=d, capture_output=True,
                               text=True, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # The declaration prints its value (0) first.
        out = r.stdout.partition('"--8<--"\n')[2].split("\n")[1:]
        for i, (subject, pattern) in enumerate(CASES):
            with self.subTest(subject=subject, pattern=pattern):
                m = re.search(pattern, subject)
                want = m.start() * 1000 + len(m.group(0)) if m else -1
                self.assertEqual(out[2 * i], str(want), r.stdout)
                at_start = re.match(pattern, subject)
                self.assertEqual(out[2 * i + 1], "1" if at_start else "0", r.stdout)


def pattern_in_format(pattern):
    # Inside an LPC string literal, inside the format's parentheses.
    return pattern.replace("\\", "\\\\").replace('"', '\\"')


if __name__ == "__main__":
    unittest.main(verbosity=2)
