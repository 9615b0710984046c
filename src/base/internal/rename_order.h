// What a volume needs before a rename of a file over another, so that a
// power cut after it leaves the old text or the new.
//
// No verdict rests on a file system's habit of writing a renamed file's
// text out itself (ext4's auto_da_alloc, btrfs's flush at a rename): that
// starts the writing but waits for none of it, and a journal commit before
// the writing ends records the new name over text not yet there.  Nothing
// is done on tmpfs, which keeps nothing over a cut.  The text is written
// and waited for (sync_file_range) where the writing logs the file's new
// blocks and size before it counts as finished, so that the journal commit
// that records the rename holds them too or comes after them, and where
// that commit flushes the disk's cache: on xfs, and on ext4 with
// data=ordered and barriers (with dioread_nolock too: the conversion of
// the unwritten blocks is logged before the writing ends).  Any other
// volume is given fdatasync: btrfs, whose file takes its new blocks in a
// worker after the writing has ended, ext4 with data=writeback,
// data=journal, nobarrier or without a journal, FUSE, network volumes, and
// any volume whose type or options cannot be read.  An overlay is given
// what its upper layer's volume is given, fdatasync where that is
// sync_file_range, which reaches no file beneath an overlay; one whose
// upper layer cannot be found, or is covered by another volume mounted over
// its name since, is given what a volume without a journal is.
// What lies beneath FUSE and a network volume cannot be seen from here:
// such a volume is given fdatasync and trusted to keep what it writes.
//
// A file made on a volume without a journal (ext2, or ext3 or ext4 made or
// mounted without one) is another matter: its fsync, and its directory's,
// write its text, its inode and its name, but the volume's record of which
// inodes and blocks are taken only when the whole volume is written out,
// and the check a boot runs after a cut drops a name whose inode that
// record calls unused.  A file whose copy elsewhere goes once it stands
// waits for the whole volume there (write_out_allocation), also through an
// overlay above it, whose syncfs writes out its upper layer's volume; a
// journaled volume logs the record with the file's own write-out.
//
// The verdict is kept per mounted volume for the life of the process: a
// volume mounted anew, or another mounted at the same device number, is
// looked at again.  (A kernel before 6.8 may give a freed mount's id to
// the next mount; one before 5.8 gives none, and the device number alone
// tells volumes apart.)  Safe in worker threads.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>

enum class before_rename_t {
  NOTHING,         // the volume keeps nothing over a cut
  WRITE_AND_WAIT,  // the text written and waited for (sync_file_range)
  SYNC,            // fdatasync
};

// A mounted volume: the mount's id, which a kernel since 5.8 gives and one
// since 6.8 never gives twice (0 where none is given), and the device.
struct volume_t {
  uint64_t mount = 0;
  dev_t dev = 0;
  bool operator==(const volume_t &o) const { return mount == o.mount && dev == o.dev; }
};

// fstat of the file open on fd, and the volume it is on: false with errno
// set when it cannot be looked at.
bool look_at_file(int fd, struct stat *st, volume_t *volume);

// fd: a file open on the volume.
before_rename_t before_rename(int fd, const volume_t &volume);

// Writes the text of the file open on fd out to the disk (fdatasync): false
// with errno set when the disk refuses it.  A volume that cannot be asked
// (EINVAL) has nothing to give.
bool write_out_text(int fd);

// Does what before_rename asks for the file open on fd: false with errno
// set when the disk refuses it.  A volume that cannot be asked (EINVAL)
// has nothing to give.
bool ready_for_rename(int fd, const volume_t &volume);

// For a file made or given new blocks whose copy elsewhere goes once it
// stands, after its own text and name were written out: the volume's
// record of what is taken written out too where the file's write-out
// leaves it in memory (syncfs of the volume of fd, on a volume without a
// journal), so that the file is kept over a cut.  False with errno set
// when the disk refuses it.
bool write_out_allocation(int fd);

// Whether a name taken from a file on the volume of fd (a rename over it,
// its removal) leaves the directory in memory for the kernel to write out
// in its own time, in no order with the server's other write-outs there: a
// volume without a journal, or one that cannot be looked at.  The change
// frees the file's inode at once; a file made next may take its number and
// have its text and inode written out (its fdatasync) while the directory
// on disk still names that number, and the check a boot runs after a cut
// then finds the other file's text under the old name.  So on such a volume
// the directory is written out right after the change, before any other
// write-out for a rename begins (changed_then_written_out), and a file
// renamed over another is given a name before its text and inode are
// written out, so that the check finds it in use whichever of its names
// the cut leaves.  A file or directory made anew there has its inode and
// text written out before the server's other write-outs can carry its
// name (made_then_written_out): a cut leaves it gone, empty, zero-filled
// or with its own text, never a freed file's.
bool renames_unordered(int fd, const volume_t &volume);

// On such a volume: the text and inode of the file open on fd, which is
// about to be renamed over another and has a name by now, written out
// (fdatasync), never between another change there and its directory's
// write-out.  False with errno set when the disk refuses it.
bool write_out_for_unordered_rename(int fd);

// Runs make, which gives the name name (taken from the directory open as
// dir, or AT_FDCWD) to a file or directory made anew (makes it at a free
// name, or links an unnamed file there) and returns a descriptor open on
// it (or -1 with errno set).  Where that lies on a volume whose renames are
// unordered (or one that cannot be looked at), it is written out right
// after (fsync: its text so far, its inode, and on ext4 its directory)
// while no other write-out of the server's runs there
// (changed_then_written_out's, write_out_for_unordered_rename's, another
// made file's) that could carry its name first.  It may have taken a freed
// file's inode number, and until its own inode is on the disk the inode
// there is the freed file's: a directory written out with the new name
// over it would give that name the freed file's text after a cut.  Written
// out after the naming, the inode on the disk counts the name: a file later
// renamed over another, whose write-out before that rename (fdatasync)
// need not write its inode again, is not dropped by the check for a count
// of none.  A write-out that fails gives -1 with errno set, the descriptor
// closed and the name taken back as take_back_made does; a null name is
// left (a file made through a symbolic link, whose name is the link's).
int made_then_written_out(int dir, const char *name, const std::function<int()> &make);

// Takes back the name name (taken from dir, or AT_FDCWD) that a call gave
// to the file or directory open on fd, which then fails: only that file,
// and a directory only while it is empty.  Whatever another program puts
// at the name, before or during the take-back, stays: the entry there is
// parked (parked_entry.h), removed there only if it is the file made, and
// otherwise given back its name, or where yet another entry took the name
// in that moment, a name within LPC code's reach that the debug log gives.
// Where no parked name fits, the name is left.  A removal is written out
// with its directory as remove_name's.  Whether the name went; failures
// are not reported (the caller reports the one that brought it here), and
// errno may change.
bool take_back_made(int dir, const char *name, int fd);

// Runs change (a rename over a file, or a removal, in the directory named
// dir: true when it was made, false with errno set), then writes that
// directory out (fsync) while no write_out_for_unordered_rename runs, where
// the directory's volume is one whose renames are unordered (look: the
// caller does not know it already); elsewhere change alone.  False with
// errno set: *changed tells whether the change was made and only the
// write-out failed.
bool changed_then_written_out(const char *dir, const std::function<bool()> &change, bool *changed,
                              bool look = true);
// The same for the directory open as dir (-1: none, and change alone),
// which stays open.
bool changed_then_written_out_at(int dir, const std::function<bool()> &change, bool *changed, bool look = true);

// unlink (or rmdir, for a directory) of path, the directory that held it
// then written out as changed_then_written_out does: 0, or -1 with errno
// set, as the system's call.  A failed write-out is not reported: the name
// is gone, and a cut may leave it or not, never over another file's text
// (the next change there writes the directory out with it).
int remove_name(const char *path, bool directory = false);

// What an ext4 volume (or ext2 or ext3 under ext4's driver) shows of its
// journal in the text of its /proc/fs/ext4/<device>/options, one option a
// line.
struct ext4_journal_t {
  bool present = false;  // a journal at all: it shows as its data mode
  // It logs a rename only after the writes finished before it and
  // flushes the disk's cache at each commit (data=ordered, barriers).
  bool orders_text = false;
};
ext4_journal_t ext4_options_journal(const char *options);
