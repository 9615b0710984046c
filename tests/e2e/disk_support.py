"""What the disk tests share: a scratch world with a small file system of
its own mounted at lib/disk (a tmpfs, an image on a loop device, or a FUSE
pass-through), the mount namespace and process ties that leave nothing
behind a killed run, and the old and new texts the tests write."""

import atexit
import base64
import ctypes
import errno
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile

import fuse_passthrough
from driver_support import HERE

DRIVER = os.environ.get("DRIVER", "driver")
# Only a guard against a hang: a driver's run here takes up to half a minute
# on a loaded machine.
TIMEOUT = 900
LINES = 3500
LIBC = ctypes.CDLL(None, use_errno=True)

CONFIG = """name : Disk Test
mudlib directory : lib
log directory : log
include directories : /include
master file : /master
debug log file : debug.log
maximum read file size : 16000000
maximum string length : 100000000
maximum byte transfer : 16000000
# A scenario runs in one execution, tens of seconds on a loaded machine for
# the large ones on a FUSE volume: the limit only guards against a hang.  A
# scenario whose copy the limit stops sets its own.
maximum evaluation cost : 600000000
"""

# The files on the small disk: old text of 3,500 lines each.
TARGETS = ("a.txt", "b.gz", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt", "h.gz", "i.txt",
           "j.txt", "k.gz", "l.txt")


def old_text(name):
    return "".join(f"old line {i:04} of {name}\n" for i in range(LINES)).encode()


def new_text(seed):
    # Random lines: compressed, the text still needs more room than the
    # full disk has, also after the old file's room is given back.
    rng = random.Random(seed)
    return b"".join(base64.b64encode(rng.randbytes(48)) + b"\n" for _ in range(LINES))


NEW = new_text(1)
MOVED = new_text(2)

# The volumes a write is tried on: file system, size, and whether it makes
# unnamed temporary files (a FUSE pass-through, which needs no size, does not).
VOLUMES = [("tmpfs", "256m", True), ("ext4", 256 << 20, True), ("btrfs", 300 << 20, True),
           ("fuse", None, False)]

CLONE_NEWNS = 0x20000
MS_REC, MS_PRIVATE = 0x4000, 0x40000
PR_SET_PDEATHSIG = 1
_own_mounts = False


def own_mounts():
    """Moves this test process, once, into a mount namespace of its own,
    whose mounts only it and its children see and which ends with the last
    of them: a run killed at its time-out leaves no mount behind, nor the
    loop device under one (mount -o loop frees it with the mount).  Where
    that is not allowed the mounts are the machine's, as before."""
    global _own_mounts
    if _own_mounts:
        return
    if LIBC.unshare(CLONE_NEWNS) == 0:
        # Mounts made here must not spread back to the machine's namespace.
        LIBC.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None)
    _own_mounts = True
    # The scratch directories of killed runs, named by their process.
    for name in os.listdir(tempfile.gettempdir()):
        m = re.fullmatch(r"full_disk\.(\d+)\..*", name)
        if m and not os.path.exists(f"/proc/{m.group(1)}"):
            shutil.rmtree(os.path.join(tempfile.gettempdir(), name), ignore_errors=True)


def die_with_test():
    """A child's preexec_fn: the child is killed when the test process
    ends, so that no driver outlives a killed run and keeps its mounts."""
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def mounted_device(path):
    """The device mounted at path."""
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            if fields[4] == path:
                return os.path.realpath(fields[fields.index("-") + 2])
    raise AssertionError(f"{path} is not mounted")


def mount_image(test, fs, image, size, mkfs_options, at):
    """Makes a file system fs of size bytes in the file image and mounts it
    at at, on a loop device that goes with the mount; skips the test where
    that cannot be done here."""
    with open(image, "wb") as f:
        f.truncate(size)
    mkfs = shutil.which(f"mkfs.{fs}")
    if not mkfs:
        test.skipTest(f"mkfs.{fs} is not installed (scripts/setup.sh installs it)")
    made = subprocess.run([mkfs, "-q", "-F" if fs.startswith("ext") else "-f", *mkfs_options, image],
                          capture_output=True, text=True)
    if made.returncode != 0:
        test.skipTest(f"mkfs.{fs} failed: " + made.stderr.strip())
    r = subprocess.run(["mount", "-o", "loop", image, at], capture_output=True, text=True)
    if r.returncode != 0:
        test.skipTest(f"mounting a {fs} needs root and a loop device: " + r.stderr.strip())
    test.addCleanup(subprocess.run, ["umount", at], check=True)


class Scratch:
    """A scratch world with a file system of its own mounted at lib/disk: a
    tmpfs, or an image of fs on a loop device.  With cuttable, the image
    lies on an xfs volume of its own, where a copy that shares its blocks
    (cut()) takes it as it stands at one instant, as a power cut would.
    With overlay, the image's volume (at self.volume) holds the lower,
    upper and work directories of an overlay mounted at lib/disk."""

    def __init__(self, test, size, fs="tmpfs", mkfs_options=(), cuttable=False, overlay=False):
        own_mounts()
        self.test = test
        self.dir = tempfile.mkdtemp(prefix=f"full_disk.{os.getpid()}.")
        test.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.lib = os.path.join(self.dir, "lib")
        shutil.copytree(os.path.join(HERE, "disk_lib"), self.lib)
        os.makedirs(self.path("src"))
        os.makedirs(self.path("disk"))
        os.makedirs(os.path.join(self.dir, "log"))
        with open(os.path.join(self.dir, "test.cfg"), "w") as f:
            f.write(CONFIG)
        if fs in ("fuse", "fuse-fold", "fuse-upper"):
            # A pass-through of a directory: no unnamed temporary files;
            # "fuse-fold" ignores the case of names, "fuse-upper" compares
            # their capitals.
            backing = os.path.join(self.dir, "backing")
            os.makedirs(backing)
            fuse_passthrough.mount(test, backing, self.path("disk"), fold_case=fs == "fuse-fold",
                                   upper_case=fs == "fuse-upper")
            return
        if fs == "tmpfs":
            r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", self.path("disk")],
                               capture_output=True, text=True)
            if r.returncode != 0:
                test.skipTest("mounting a tmpfs needs root: " + r.stderr.strip())
            test.addCleanup(subprocess.run, ["umount", self.path("disk")], check=True)
            return
        images = self.dir
        if cuttable:
            # Room for the image and the blocks its cuts come to differ in.
            images = os.path.join(self.dir, "images")
            os.makedirs(images)
            mount_image(test, "xfs", os.path.join(self.dir, "images.img"), size * 4 + (300 << 20), (), images)
        self.image = os.path.join(images, f"{fs}.img")
        self.overlay = overlay
        self.volume = os.path.join(self.dir, "volume") if overlay else self.path("disk")
        os.makedirs(self.volume, exist_ok=True)
        mount_image(test, fs, self.image, size, mkfs_options, self.volume)
        if fs.startswith("ext"):
            os.rmdir(os.path.join(self.volume, "lost+found"))
        if overlay:
            for layer in ("lower", "upper", "work"):
                os.makedirs(os.path.join(self.volume, layer))
            self.mount_overlay()
            test.addCleanup(subprocess.run, ["umount", self.path("disk")], check=True)

    def mount_overlay(self):
        """Mounts the overlay of the volume's layers at lib/disk."""
        layers = ",".join(f"{layer}dir={os.path.join(self.volume, layer)}" for layer in ("lower", "upper", "work"))
        r = subprocess.run(["mount", "-t", "overlay", "overlay", "-o", layers, self.path("disk")], capture_output=True,
                           text=True)
        if r.returncode != 0:
            self.test.skipTest("an overlay cannot be mounted here: " + r.stderr.strip())

    def cut(self):
        """A copy of the image as it stands now, which shares its blocks:
        what a power cut now would leave on the disk.  Skips the test where
        the volume refuses to share blocks."""
        copy = self.image + ".cut"
        r = subprocess.run(["cp", "--reflink=always", self.image, copy], capture_output=True, text=True)
        if r.returncode != 0:
            self.test.skipTest("the image cannot be copied by sharing its blocks: " + r.stderr.strip())
        return copy

    def path(self, *parts):
        return os.path.join(self.lib, *parts)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def fill_disk(self, leave):
        """Fills the disk but for leave bytes."""
        # Unbuffered: a buffer's last part written would fail again at the close.
        with open(self.path("disk", "ballast"), "wb", buffering=0) as f:
            block = b"\1" * 65536
            try:
                while True:
                    f.write(block)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
            size = f.tell()
        os.truncate(self.path("disk", "ballast"), max(0, size - leave))
        self.sync_disk()

    def sync_disk(self):
        """Writes out what the small disk holds in memory, and only that:
        os.sync() would wait for every dirty page of the machine."""
        fd = os.open(self.path("disk"), os.O_RDONLY | os.O_DIRECTORY)
        try:
            if LIBC.syncfs(fd) != 0:
                raise OSError(ctypes.get_errno(), "syncfs failed")
        finally:
            os.close(fd)

    def checked_cut(self):
        """cut(), then the check a boot runs on a volume that writes its
        metadata only when the kernel gets round to it (ext2, or ext4
        without a journal: e2fsck -fy): the copy and what the check
        printed."""
        copy = self.cut()
        checked = subprocess.run(["e2fsck", "-fy", copy], capture_output=True, text=True, timeout=TIMEOUT)
        # 1 and 2: errors mended; 4 and above: some left, or the check failed.
        if checked.returncode >= 4:
            raise AssertionError(f"e2fsck left the cut volume broken ({checked.returncode}):\n" + checked.stdout)
        return copy, checked.stdout

    def write_straight(self):
        """Makes the small disk's loop device write straight to its image
        (direct I/O), as a disk does: its writes then end later than a
        buffered one's.  Skips the test where that cannot be done here."""
        r = subprocess.run(["losetup", "--direct-io=on", mounted_device(self.volume)], capture_output=True, text=True)
        if r.returncode != 0:
            self.test.skipTest("the loop device cannot write straight to its image here: " + r.stderr.strip())

    def cut_at_line(self, scenario, first):
        """Runs scenario and makes checked_cut() as soon as the driver says
        a line beginning with first, the driver then left to end: its lines,
        the copy and what the check printed."""
        p = self.start(scenario)
        try:
            seen = []
            for line in p.stdout:
                seen.append(line.strip())
                if line.startswith(first):
                    break
            copy, printed = self.checked_cut()
            seen += p.communicate(timeout=TIMEOUT)[0].splitlines()
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        return seen, copy, printed

    def cut_by_copy(self):
        """A power cut of the small disk where a shutdown is no cut, since
        the unmount after it still writes everything out: checked_cut(),
        the copy then mounted in place of the volume (mount_cut()).
        Returns what the check printed."""
        copy, printed = self.checked_cut()
        self.mount_cut(copy)
        return printed

    def mount_cut(self, copy):
        """Mounts the copy a cut made in place of the volume, and the
        overlay over it again, as the next start would find them."""
        if self.overlay:
            subprocess.run(["umount", self.path("disk")], check=True)
        subprocess.run(["umount", self.volume], check=True)
        subprocess.run(["mount", "-o", "loop", copy, self.volume], check=True)
        if self.overlay:
            self.mount_overlay()

    def listing(self, where="disk"):
        return sorted(os.listdir(self.path(where)))

    def start(self, scenario):
        """The driver running scenario, its lines (standard error's too) to
        be read from its stdout."""
        return subprocess.Popen([DRIVER, "test.cfg", "-f" + scenario], cwd=self.dir, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, preexec_fn=die_with_test)

    def run(self, scenario):
        r = subprocess.run([DRIVER, "test.cfg", "-f" + scenario], cwd=self.dir, preexec_fn=die_with_test,
                           capture_output=True, text=True, timeout=TIMEOUT)
        return r, r.stdout.splitlines()


_clock_shift = None


def clock_shifted(test, seconds, env=None):
    """The environment (os.environ's, or env) of a process whose wall clock
    reads seconds ahead (behind, where negative) of the system's: the shim
    of clock_shift.c, built once a run, loaded before the rest.  Skips the
    test where it cannot be built."""
    global _clock_shift
    if _clock_shift is None:
        out = tempfile.mkdtemp(prefix="clock_shift.")
        atexit.register(shutil.rmtree, out, ignore_errors=True)
        lib = os.path.join(out, "clock_shift.so")
        r = subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", lib, os.path.join(HERE, "clock_shift.c"), "-ldl"],
                           capture_output=True, text=True)
        if r.returncode != 0:
            test.skipTest("the clock shim cannot be built: " + r.stderr.strip())
        _clock_shift = lib
    env = dict(os.environ if env is None else env)
    # (the sanitizers' runtime need not come first: the shim only passes
    # the clock on)
    env.update(LD_PRELOAD=_clock_shift, CLOCK_SHIFT=str(seconds),
               ASAN_OPTIONS=env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    return env


def text_of(tag, size):
    line = f"{tag} line of the text, with some more words to make it longer\n".encode()
    return line * (size // len(line))


def old_save(i):
    return f'#/saver.c\nentries ([])\nowner "old save of {i}"\n'.encode()


def removed_text(i):
    return f"a file removed, number {i}\n".encode() * 100


def save_kept(text, old, owner):
    """What a save holds after a cut: "gone", "old", "new" (a whole save of
    its own object, owner), or what else it holds."""
    if text is None:
        return "gone"
    if text == old:
        return "old"
    if text.startswith(b"#/saver.c\n") and text.endswith(b"\n") and b"\0" not in text:
        m = re.search(rb'\nowner "([^"]*)"\n', text)
        return "new" if m and m.group(1) == owner.encode() else \
            f"the text of {m.group(1).decode() if m else 'another object'}"
    return f"{len(text)} bytes, {text.count(0)} of them NUL"
