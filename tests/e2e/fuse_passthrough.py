"""A FUSE file system that passes every call through to a directory, with an
optional delay before each write: a volume without unnamed temporary files
or name exchanges, and a slow disk when asked.  The names of one file show
one inode number only when asked (--use-ino); else each name has its own.
Asked (--fold-case), a name reaches an entry whose name differs only in case,
as ext4 with casefold compares names (Unicode's decomposition, then its full
case folding: the sharp s is "ss", a ligature its letters), and in dots and
spaces at its end, which a CIFS share or vfat drops; asked --upper-case, one
whose name has the same capitals, as an SMB share compares names (each
character's own capital: the dotless i is 'I', the sharp s stays), and the
same dots and spaces.

    python3 fuse_passthrough.py ROOT MOUNTPOINT [--write-delay SECONDS] [--use-ino] [--fold-case | --upper-case]

runs in the foreground until unmounted.  Tests use mount(), which starts it
under the system's Python (where Debian's python3-fusepy lives), waits
until the mount point is a mount and unmounts it at clean-up, or skips the
test with the reason where FUSE cannot be had."""

import argparse
import errno
import os
import subprocess
import sys
import time
import unicodedata

SYSTEM_PYTHON = "/usr/bin/python3"


def mount(test, root, mountpoint, write_delay=0.0, use_ino=False, fold_case=False, upper_case=False):
    """Mounts root at mountpoint for the test, or skips it with the reason."""
    if not os.path.exists("/dev/fuse"):
        test.skipTest("FUSE is missing: no /dev/fuse")
    if subprocess.run([SYSTEM_PYTHON, "-c", "import fusepy"], capture_output=True).returncode != 0:
        test.skipTest("FUSE is missing: python3-fusepy is not installed (scripts/setup.sh installs it)")
    cmd = [SYSTEM_PYTHON, os.path.abspath(__file__), root, mountpoint]
    if write_delay:
        cmd += ["--write-delay", str(write_delay)]
    if use_ino:
        cmd.append("--use-ino")
    if fold_case:
        cmd.append("--fold-case")
    if upper_case:
        cmd.append("--upper-case")
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def unmount():
        if os.path.ismount(mountpoint):
            subprocess.run(["umount", "-l", mountpoint], capture_output=True)
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        p.stderr.close()

    deadline = time.monotonic() + 30
    while not os.path.ismount(mountpoint):
        if p.poll() is not None:
            why = p.stderr.read().strip()
            p.stderr.close()
            test.skipTest("FUSE is missing: the pass-through could not mount: " + why)
        if time.monotonic() > deadline:
            p.kill()
            p.wait()
            p.stderr.close()
            test.fail("the FUSE pass-through did not mount within 30 s")
        time.sleep(0.01)
    test.addCleanup(unmount)


def folded(name):
    """A name as a volume that folds names compares it."""
    return unicodedata.normalize("NFD", name).casefold().rstrip(". ")


def in_capitals(name):
    """A name as a volume that compares names in capitals compares it."""
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in name).rstrip(". ")


def serve(root, mountpoint, write_delay, use_ino, compared):
    import ctypes
    import fusepy

    # Killed with the test that started it, which may itself be killed at
    # its time-out without unmounting.
    parent = os.getppid()
    ctypes.CDLL(None).prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL
    if os.getppid() != parent:
        return

    class Passthrough(fusepy.Operations):
        def __init__(self):
            self.root = os.path.realpath(root)

        def _path(self, path):
            if not compared:
                return os.path.join(self.root, path.lstrip("/"))
            # Each part that names nothing as spelt takes the name of an
            # entry that the volume compares as the same.
            full = self.root
            for part in path.strip("/").split("/"):
                if not part:
                    continue
                spelt = os.path.join(full, part)
                if not os.path.lexists(spelt) and os.path.isdir(full):
                    key = compared(part)
                    spelt = next((os.path.join(full, name) for name in os.listdir(full)
                                  if compared(name) == key), spelt)
                full = spelt
            return full

        def access(self, path, mode):
            if not os.access(self._path(path), mode):
                raise fusepy.FuseOSError(errno.EACCES)

        def chmod(self, path, mode):
            os.chmod(self._path(path), mode)

        def chown(self, path, uid, gid):
            os.chown(self._path(path), uid, gid)

        def getattr(self, path, fh=None):
            st = os.lstat(self._path(path))
            return {k: getattr(st, k) for k in ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime",
                                                 "st_nlink", "st_size", "st_uid", "st_ino")}

        def readdir(self, path, fh):
            return [".", ".."] + os.listdir(self._path(path))

        def readlink(self, path):
            return os.readlink(self._path(path))

        def mknod(self, path, mode, dev):
            os.mknod(self._path(path), mode, dev)

        def rmdir(self, path):
            os.rmdir(self._path(path))

        def mkdir(self, path, mode):
            os.mkdir(self._path(path), mode)

        def statfs(self, path):
            st = os.statvfs(self._path(path))
            return {k: getattr(st, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                                 "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}

        def unlink(self, path):
            os.unlink(self._path(path))

        def symlink(self, name, target):
            os.symlink(target, self._path(name))

        def rename(self, old, new):
            os.rename(self._path(old), self._path(new))

        def link(self, target, name):
            os.link(self._path(name), self._path(target))

        def utimens(self, path, times=None):
            os.utime(self._path(path), times)

        def open(self, path, flags):
            return os.open(self._path(path), flags)

        def create(self, path, mode, fi=None):
            # Opened for reading too: the caller's flags do not reach here,
            # and the kernel reads through this handle any page of a file
            # created for reading and writing that it does not hold whole (a
            # page a write left partly known, or one taken back for memory),
            # which a write-only descriptor would answer with EBADF.  The
            # kernel itself keeps the caller to what it asked for.
            return os.open(self._path(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

        def read(self, path, length, offset, fh):
            return os.pread(fh, length, offset)

        def write(self, path, buf, offset, fh):
            if write_delay:
                time.sleep(write_delay)
            return os.pwrite(fh, buf, offset)

        def truncate(self, path, length, fh=None):
            if fh is None:
                os.truncate(self._path(path), length)
            else:
                os.ftruncate(fh, length)

        def flush(self, path, fh):
            return 0

        def release(self, path, fh):
            os.close(fh)

        def fsync(self, path, fdatasync, fh):
            os.fsync(fh)

    fusepy.FUSE(Passthrough(), mountpoint, foreground=True, nothreads=False, big_writes=True,
                default_permissions=True, allow_other=False, use_ino=use_ino)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("mountpoint")
    ap.add_argument("--write-delay", type=float, default=0.0)
    ap.add_argument("--use-ino", action="store_true")
    ap.add_argument("--fold-case", action="store_true")
    ap.add_argument("--upper-case", action="store_true")
    a = ap.parse_args()
    serve(a.root, a.mountpoint, a.write_delay, a.use_ino,
          folded if a.fold_case else in_capitals if a.upper_case else None)


if __name__ == "__main__":
    sys.exit(main())
