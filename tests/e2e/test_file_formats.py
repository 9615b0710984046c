"""Files the driver writes, checked with the system's own tools: compressed
saves and files with gzip, digests with md5sum/sha*sum and hashlib, crypt
results with `openssl passwd`."""

import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

DRIVER = os.environ.get("DRIVER", "driver")
TESTS_DIR = os.environ.get("TESTS_DIR", os.path.join(os.path.dirname(__file__), ".."))
LPC_DIR = os.path.join(TESTS_DIR, "lpc")
TIMEOUT = 60


class FileFormats(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="file_formats.")
        shutil.copytree(os.path.join(LPC_DIR, "mudlib"), os.path.join(cls.scratch, "mudlib"))
        shutil.copy(os.path.join(LPC_DIR, "harness.cfg"), cls.scratch)
        os.makedirs(os.path.join(cls.scratch, "log"), exist_ok=True)
        os.makedirs(os.path.join(cls.scratch, "mudlib", "log"), exist_ok=True)
        r = subprocess.run([DRIVER, "harness.cfg", "-f/probe/file_formats.c"], cwd=cls.scratch,
                           capture_output=True, text=True, timeout=TIMEOUT)
        cls.run_output = r.stdout + r.stderr
        cls.returncode = r.returncode
        cls.out = os.path.join(cls.scratch, "mudlib", "out")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.returncode, 0, self.run_output)

    def read(self, name, mode="rb"):
        with open(os.path.join(self.out, name), mode) as f:
            return f.read()

    def gunzip(self, name):
        return subprocess.run(["gzip", "-dc", os.path.join(self.out, name)], capture_output=True,
                              check=True, timeout=TIMEOUT).stdout

    def test_compressed_files_are_gzip_streams(self):
        # A compressed save holds the same text as a plain one.
        self.assertEqual(self.gunzip("packed.o.gz"), self.read("plain.o"))
        self.assertTrue(self.read("plain.o").startswith(b"#/test/helpers/save/thing.c\nbase_count 7\n"))
        self.assertEqual(self.gunzip("text.gz"), b"gzip\ntext\n")
        self.assertEqual(self.gunzip("big.gz"), b"abc" * 23333 + b"a\n")
        self.assertFalse(os.path.exists(os.path.join(self.out, "big")))

    def test_mapping_saves_keep_their_bytes(self):
        # Digests of the saves of /test/helpers/save/big_map as first
        # written: mappings are saved in their own order, every value form
        # included, and the writing must not change a byte of it.
        self.assertEqual(self.read("map_0.o"), b"#/test/helpers/save/big_map.c\ndata ([])\n")
        self.assertEqual(self.read("map_1.o"), b"#/test/helpers/save/big_map.c\ndata ([0:0,])\ncount 1\n")
        digests = {
            0: "d181977712dc61569c4ffede83e37d075bf24e7bce6a396f932a19aa38b3568e",
            1: "a655c13a0112c0d788b8f05040ce330374505a40a40fff50beee428e6bb4afaf",
            1000: "1edd246b17d19c4ba174261d101fba35f38f728ea90e7b3fd2ca82ab1d8362d3",
            100000: "be8b735c7ed1f004def2886bdc10bb93dddc0c05a3fac8d8db51cdeef908c4f2",
        }
        for n, digest in digests.items():
            with self.subTest(entries=n):
                self.assertEqual(hashlib.sha256(self.read(f"map_{n}.o")).hexdigest(), digest)

    def test_digests_match_the_system_tools(self):
        inputs = [s.encode() for s in self.read("inputs", "r").split("\x01")]
        lines = self.read("digests", "r").splitlines()
        names = ["md5", "sha1", "sha256", "sha512", "sha3-256", "md4", "ripemd160"]
        tools = {"md5": "md5sum", "sha1": "sha1sum", "sha256": "sha256sum", "sha512": "sha512sum"}
        at = 0
        for name in names:
            for data in inputs:
                got_name, digest = lines[at].split(" ")
                at += 1
                self.assertEqual(got_name, name)
                if digest == "unavailable":
                    # Only the legacy digests may be missing from OpenSSL.
                    self.assertIn(name, ("md4", "ripemd160"))
                    continue
                if name in tools:
                    out = subprocess.run([tools[name]], input=data, capture_output=True, check=True,
                                         timeout=TIMEOUT).stdout.decode().split()[0]
                    self.assertEqual(digest, out, (name, data))
                else:
                    out = subprocess.run(["openssl", "dgst", "-provider", "default", "-provider", "legacy",
                                          "-" + name, "-r"], input=data, capture_output=True, check=True,
                                         timeout=TIMEOUT).stdout.decode().split()[0]
                    self.assertEqual(digest, out, (name, data))
        for data in inputs:
            self.assertEqual(lines[at], "sha1efun " + hashlib.sha1(data).hexdigest())
            at += 1

    def test_crypt_matches_openssl_passwd(self):
        for line in self.read("crypts", "r").splitlines():
            setting, result = line.split(" ")
            if setting.startswith("$5$rounds="):
                # openssl passwd has no rounds option: check the shape only.
                self.assertTrue(result.startswith("$5$rounds=5000$abc$"), result)
                continue
            scheme, salt = setting.split("$")[1:3]
            want = subprocess.run(["openssl", "passwd", "-" + scheme, "-salt", salt, "secret word"],
                                  capture_output=True, text=True, check=True, timeout=TIMEOUT).stdout.strip()
            self.assertEqual(result, want)


if __name__ == "__main__":
    unittest.main(verbosity=2)
