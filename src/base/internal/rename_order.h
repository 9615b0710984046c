// What a volume needs before a rename of a file over another, so that a
// power cut after it leaves the old text or the new.
//
// Nothing on ext4 with its default options (data=ordered with
// auto_da_alloc: the rename starts the writeback of text still waiting for
// its blocks, and the journal commit that records the name waits for it),
// on btrfs (its commit waits for the writeback the rename starts), and on
// tmpfs, which keeps nothing over a cut.  On xfs the text written and
// waited for: its log records the name with no regard to the text, and a
// cut after the next log write (any fsync on the volume makes one) would
// leave the file empty; once the text is written, the change of the file's
// size that its writing logs comes before the rename in that log, and the
// log's own flush of the disk's cache takes the text with it, so the log
// need not be forced for each file.  Any other volume is given fdatasync:
// ext4 mounted with noauto_da_alloc, data=writeback or data=journal, or
// without a journal (ext2), FUSE, network volumes, and any volume whose
// type or options cannot be read.
//
// The verdict is kept per device for the life of the process: a volume
// remounted with other options meanwhile, or another volume given the same
// device number, keeps the first verdict.  Safe in worker threads.
#pragma once

#include <sys/types.h>

enum class before_rename_t {
  NOTHING,         // the volume orders the text before the name itself
  WRITE_AND_WAIT,  // the text written and waited for (sync_file_range)
  SYNC,            // fdatasync
};

// fd: a file open on the volume, whose device is dev.
before_rename_t before_rename(int fd, dev_t dev);

// Writes the text of the file open on fd out to the disk (fdatasync): false
// with errno set when the disk refuses it.  A volume that cannot be asked
// (EINVAL) has nothing to give.
bool write_out_text(int fd);

// Does what before_rename asks for the file open on fd: false with errno
// set when the disk refuses it.  A volume that cannot be asked (EINVAL)
// has nothing to give.
bool ready_for_rename(int fd, dev_t dev);

// Whether an ext4 volume (or ext2 or ext3 under ext4's driver) orders the
// text itself, from the text of its /proc/fs/ext4/<device>/options, one
// option a line.
bool ext4_options_order_text(const char *options);
