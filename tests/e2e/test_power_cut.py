"""A power cut after writes that the server reported done, on ext4 (with
its default options and with noauto_da_alloc) and xfs images, which the
test stops as a power cut would (FS_IOC_SHUTDOWN without flushing the log:
what the journal recorded stays, nothing else), then mounts again.  The
cut comes once the volume has committed its journal by itself, or right
after an fsync of another file on the volume (which writes the journal
and the names in it), or at once.  On ext4 without a journal the cut is a
copy of the image as the volume has written it, checked by e2fsck as the
next start would.

Every file replaced (write_file, write_bytes over the whole file, cp over
a file, save_object, a new file renamed over it or over a link) holds its
old text or its new one, never less, also without a journal.  Of a file made from another that is then
removed (compress_file, uncompress_file, rename from another volume) the
input is whole or the output is.  So do saves cut off while two
hundred objects save round after round on ext4 with its default options,
on a loop device that writes straight to its image, as a disk does: its
writes end later than a buffered one's, and the journal commits the
renames of saves whose text is still being written.

A save that changes form (compressed over a plain save, or plain over a
compressed one) leaves what a restore reads one of the two saves, whole:
at a cut on ext4 and xfs, and at a kill at each of its calls.  On ext4
without a journal, forty objects saving over their own saves three times
and forty removals, cut at once, leave each save its old text or its new
one and each removed file gone or whole, never another file's text."""

import errno
import fcntl
import gzip
import os
import shutil
import signal
import subprocess
import time
import struct
import unittest

from disk_support import (DRIVER, TIMEOUT, Scratch, die_with_test, mounted_device, old_save, removed_text,
                          save_kept)

FS_IOC_SHUTDOWN = 0x8004587D  # _IOR('X', 125, __u32)
SHUTDOWN_NOLOGFLUSH = 2
REPLACED = ("a.txt", "b.txt", "c.txt", "w.txt", "p.txt", "r.txt", "l.txt", "save.o")
# A made file, and the input it was made from (below lib).
MADE = {"cmp.gz": "disk/cmp", "ucmp": "disk/ucmp.gz", "mv.txt": "src/mv.txt"}
# What the cut may leave of a replaced file, on every volume: its old text
# or its new one (without a journal too, the new file named before it is
# written out and its directory written out after the rename).  Of a made
# file, on every volume, its input or its whole output.
REPLACED_KEPT = ("old", "new")
MADE_KEPT = ("new", "input kept")
# file system, its options at mkfs, options it is mounted again with, what
# comes before the cut (or "copy": the cut is a copy of the image as the
# volume has written it)
ROWS = [("ext4", (), None, "commit"), ("ext4", (), "noauto_da_alloc", "fsync"), ("xfs", (), None, "fsync"),
        ("xfs", (), None, "nothing"), ("ext4", ("-O", "^has_journal"), None, "copy")]


def journal_commits(device):
    """A count that grows at each commit of an ext4 volume's journal."""
    with open(f"/proc/fs/jbd2/{os.path.basename(device)}-8/info") as f:
        return int(f.readline().split()[0])


class PowerCut(unittest.TestCase):
    def shutdown(self, w, flags):
        """FS_IOC_SHUTDOWN on the small disk: 0, or the error number."""
        fd = os.open(w.path("disk"), os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.ioctl(fd, FS_IOC_SHUTDOWN, struct.pack("I", flags))
            return 0
        except OSError as e:
            return e.errno
        finally:
            os.close(fd)

    def settle(self, w, how, commits):
        """What comes between the server's last write and the cut."""
        if how == "commit":
            # The journal's own commit, every 5 s on ext4 (the cut before it
            # would leave every old text).
            device = mounted_device(w.path("disk"))
            deadline = time.monotonic() + TIMEOUT
            while journal_commits(device) == commits:
                self.assertLess(time.monotonic(), deadline, "the journal was never committed")
                time.sleep(0.05)
        elif how == "fsync":
            fd = os.open(w.path("disk", "other"), os.O_WRONLY | os.O_CREAT, 0o644)
            try:
                os.write(fd, b"another program's data\n")
                os.fsync(fd)
            finally:
                os.close(fd)

    def mount_again(self, w, fs, options=None):
        """Mounts the image again after the cut."""
        subprocess.run(["umount", w.path("disk")], check=True)
        subprocess.run(["mount", "-o", "loop" + (f",{options}" if options else ""), w.image, w.path("disk")],
                       check=True)

    def cut_once(self, fs, mkfs_options, options, how):
        """Runs the writes, cuts, mounts again: what each file holds."""
        w = Scratch(self, 300 << 20, fs, mkfs_options, cuttable=how == "copy")
        # Flags no file system knows: refused by one that can be shut down,
        # unknown to one that cannot.
        err = self.shutdown(w, 0xFFFFFFFF)
        if how != "copy" and err != errno.EINVAL:
            self.skipTest(f"{fs} cannot be shut down here: {os.strerror(err)}")
        if options:
            subprocess.run(["mount", "-o", f"remount,{options}", w.path("disk")], check=True)
        old = {name: f"old text of {name}, with more words\n".encode() * 200 for name in REPLACED}
        for name, text in old.items():
            w.write("disk/" + name, text)
        # l.txt is a link to the file with its old text.
        os.rename(w.path("disk", "l.txt"), w.path("disk", "l.old"))
        os.symlink("l.old", w.path("disk", "l.txt"))
        inputs = {name: f"text of {name} to be moved, with more words\n".encode() * 200 for name in MADE}
        inputs["ucmp"] = gzip.compress(inputs["ucmp"])
        for name, path in MADE.items():
            w.write(path, inputs[name])
        w.write("src/new.txt", b"new text of p.txt\n" * 300)
        w.sync_disk()
        commits = journal_commits(mounted_device(w.path("disk"))) if how == "commit" else None
        r, lines = w.run("power_cut")
        self.assertEqual(r.returncode, 0, r.stderr)
        for line in ("write_file a.txt 1", "write_file b.txt 1", "write_file c.txt 1", "write_bytes 1", "cp 1",
                     "rename over 1", "rename over a link 1", "save_object 1", "compress_file 1",
                     "uncompress_file 1", "rename 0"):
            self.assertIn(line, lines, r.stderr)
        new = {name: w.read("disk/" + name) for name in REPLACED + tuple(MADE)}
        self.assertEqual(gzip.decompress(new["cmp.gz"]), inputs["cmp.gz"])
        self.assertEqual(new["ucmp"], gzip.decompress(inputs["ucmp"]))
        self.assertEqual(new["mv.txt"], inputs["mv.txt"])
        if how == "copy":
            w.cut_by_copy()
        else:
            self.settle(w, how, commits)
            self.assertEqual(self.shutdown(w, SHUTDOWN_NOLOGFLUSH), 0)
            self.mount_again(w, fs, options)
        kept = {}
        for name in REPLACED:
            text = w.read("disk/" + name) if os.path.lexists(w.path("disk", name)) else None
            kept[name] = ("gone" if text is None else "old" if text == old[name] else "new" if text == new[name]
                          else f"{len(text)} bytes")
        for name, path in MADE.items():
            made = w.read("disk/" + name) if os.path.exists(w.path("disk", name)) else None
            if made == new[name]:
                kept[name] = "new"
            elif os.path.exists(w.path(path)) and w.read(path) == inputs[name]:
                kept[name] = "input kept"
            else:
                kept[name] = "input gone, " + ("no output" if made is None else f"output {len(made)} bytes")
        return kept

    def test_a_power_cut_leaves_old_or_new_text(self):
        for fs, mkfs_options, options, how in ROWS:
            with self.subTest(fs=fs, mkfs=mkfs_options, options=options, before_the_cut=how):
                kept = self.cut_once(fs, mkfs_options, options, how)
                self.assertEqual({k: v for k, v in kept.items() if k in REPLACED and v not in REPLACED_KEPT}, {},
                                 kept)
                self.assertEqual({k: v for k, v in kept.items() if k in MADE and v not in MADE_KEPT}, {}, kept)

    def test_saves_round_after_round_keep_their_text_at_a_cut(self):
        old = b"#/saver.c\nentries ([])\n"
        # A few cuts, each at a round's end: one cut alone may come when
        # no save's text is still being written.
        for cut in range(3):
            with self.subTest(cut=cut):
                w = Scratch(self, 300 << 20, "ext4")
                if self.shutdown(w, 0xFFFFFFFF) != errno.EINVAL:
                    self.skipTest("ext4 cannot be shut down here")
                w.write_straight()
                for i in range(200):
                    w.write(f"disk/save{i}.o", old)
                w.sync_disk()
                p = w.start("save_rounds")
                try:
                    seen = []
                    for line in p.stdout:
                        seen.append(line)
                        if line.strip() == "round 4":
                            break
                    self.assertEqual(seen[-1:], ["round 4\n"], "".join(seen[-20:]))
                    self.settle(w, "fsync", None)
                    self.assertEqual(self.shutdown(w, SHUTDOWN_NOLOGFLUSH), 0)
                finally:
                    p.send_signal(signal.SIGKILL)
                    p.communicate(timeout=TIMEOUT)
                self.mount_again(w, "ext4")
                lost = {}
                for i in range(200):
                    text = w.read(f"disk/save{i}.o")
                    if text != old and not (text.startswith(b"#/saver.c\n") and text.endswith(b"\n") and
                                            b"\0" not in text):
                        lost[i] = f"{len(text)} bytes, {text.count(0)} of them NUL"
                self.assertEqual(lost, {})

    def test_a_save_that_changes_form_keeps_one_form(self):
        """Each object's old save is in the other form; its new save takes
        the place of the old one only once it is on disk, so what a restore
        reads after the cut (".o.gz" where it is, else ".o") is one of the
        two saves, whole."""
        for fs in ("ext4", "xfs"):
            for cut in range(3):
                with self.subTest(fs=fs, cut=cut):
                    w = Scratch(self, 300 << 20, fs)
                    if self.shutdown(w, 0xFFFFFFFF) != errno.EINVAL:
                        self.skipTest(f"{fs} cannot be shut down here")
                    w.write_straight()
                    write_old_forms(w)
                    w.sync_disk()
                    r, lines = w.run("form_changes")
                    self.assertIn(f"form changes {FORMS}", lines, r.stderr)
                    # The fsync of another file commits the journal, the
                    # removals of the old forms in it.
                    self.settle(w, "fsync", None)
                    self.assertEqual(self.shutdown(w, SHUTDOWN_NOLOGFLUSH), 0)
                    self.mount_again(w, fs)
                    self.assertEqual(self.restored_forms(w), {})

    def test_a_kill_inside_a_save_that_changes_form_keeps_one_form(self):
        """A kill at each call of the first saves' write-outs, link and
        removal (strace stopping the driver as it enters the call): a
        restore then reads one of the two saves, whole."""
        if not shutil.which("strace"):
            self.skipTest("strace is not installed (scripts/setup.sh installs it)")
        calls = "fdatasync,fsync,linkat,unlink"
        w = Scratch(self, "16m")
        for when in range(1, 9):
            with self.subTest(killed_at_call=when):
                for name in w.listing():
                    os.remove(w.path("disk", name))
                write_old_forms(w)
                r = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={calls}",
                                    "-e", f"inject={calls}:signal=SIGKILL:when={when}", DRIVER, "test.cfg",
                                    "-fform_changes"], cwd=w.dir, capture_output=True, text=True,
                                   timeout=TIMEOUT, preexec_fn=die_with_test,
                                   # (the leak check cannot run under a tracer)
                                   env=dict(os.environ,
                                            ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"))
                if "ptrace" in r.stderr:
                    self.skipTest("strace cannot trace here: " + r.stderr.strip())
                self.assertNotIn(f"form changes {FORMS}", r.stdout, "the kill never came")
                self.assertEqual(self.restored_forms(w), {})

    def restored_forms(self, w):
        """What a restore reads of each object whose save changed form
        (".o.gz" where it is, else ".o"), where that is neither its old save
        nor its new one, whole."""
        restored = {}
        for i in range(FORMS):
            if os.path.exists(w.path("disk", f"form{i}.o.gz")):
                try:
                    text = gzip.decompress(w.read(f"disk/form{i}.o.gz"))
                except (OSError, EOFError):
                    text = b"(a compressed save cut short)"
            elif os.path.exists(w.path("disk", f"form{i}.o")):
                text = w.read(f"disk/form{i}.o")
            else:
                text = None
            restored[i] = save_kept(text, old_save(i), f"/disk/form{i}")
        return {i: k for i, k in restored.items() if k not in ("old", "new")}

    def test_saves_without_a_journal_keep_their_own_text(self):
        """On ext4 without a journal, forty objects save over their own
        saves in three rounds and forty other files are removed; at a cut
        right after, once the check a boot runs has mended the volume, no
        name holds another file's text: each save is its old text or its
        new one (none gone), and each removed file is gone or whole."""
        if not shutil.which("e2fsck"):
            self.skipTest("e2fsck is not installed (scripts/setup.sh installs e2fsprogs)")
        for scenario, name in (("own_saves", "own{}"), ("own_saves_in_directories", "d{}/own"),
                               ("own_saves", "own{}")):
            with self.subTest(scenario=scenario):
                w = Scratch(self, 300 << 20, "ext4", ("-O", "^has_journal"), cuttable=True)
                w.write_straight()
                for i in range(OWN_SAVES):
                    os.makedirs(os.path.dirname(w.path("disk", name.format(i))), exist_ok=True)
                    w.write("disk/" + name.format(i) + ".o", old_save(i))
                    w.write(f"disk/gone{i}", removed_text(i))
                w.sync_disk()
                # The cut, as soon as the last save answered.
                seen, cut, printed = w.cut_at_line(scenario, "own saves")
                self.assertIn(f"own saves {3 * OWN_SAVES} removed {OWN_SAVES}", seen, "\n".join(seen))
                w.mount_cut(cut)
                wrong = {}
                for i in range(OWN_SAVES):
                    path = w.path("disk", name.format(i) + ".o")
                    kept = save_kept(w.read(path) if os.path.exists(path) else None, old_save(i),
                                     "/disk/" + name.format(i))
                    if kept not in ("old", "new"):
                        wrong[name.format(i)] = kept
                    gone = w.path("disk", f"gone{i}")
                    if os.path.exists(gone) and w.read(f"disk/gone{i}") != removed_text(i):
                        wrong[f"gone{i}"] = save_kept(w.read(f"disk/gone{i}"), removed_text(i), "")
                self.assertEqual(wrong, {}, f"e2fsck: {printed}")


# Objects whose saves change form, and objects saving over their own saves.
FORMS = 20
OWN_SAVES = 40


def write_old_forms(w):
    """Each object's old save, in the form its new save is not."""
    for i in range(FORMS):
        w.write(f"disk/form{i}.o" + (".gz" if i % 2 else ""), gzip.compress(old_save(i)) if i % 2 else old_save(i))


if __name__ == "__main__":
    unittest.main()
