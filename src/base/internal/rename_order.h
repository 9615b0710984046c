// Whether a volume writes a file's text out before it records a rename of
// that file over another, so that a power cut after a replacement leaves
// the old text or the new without the replacement writing the text out
// itself first.
//
// ext4 does with its default options (data=ordered with auto_da_alloc:
// the rename starts the file's writeback and the journal commit that
// records the name waits for it), and btrfs (its commit waits for the
// writeback the rename starts); tmpfs keeps nothing over a cut.  Any other
// is taken not to: xfs (its log records the name with no regard to the
// text, and a cut after the next write of the log leaves the file empty),
// ext4 mounted with noauto_da_alloc, data=writeback or data=journal, or
// without a journal (ext2), FUSE, network volumes, and any volume whose
// options cannot be read.
//
// The verdict is kept per device for the life of the process: a volume
// remounted with other options meanwhile keeps the first verdict.  Safe in
// worker threads.
#pragma once

#include <sys/types.h>

// fd: a file open on the volume, whose device is dev.
bool rename_orders_text(int fd, dev_t dev);

// The verdict for an ext4 volume (or ext2 or ext3 under ext4's driver)
// from the text of its /proc/fs/ext4/<device>/options, one option a line.
bool ext4_options_order_text(const char *options);
