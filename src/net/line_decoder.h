// Plain-line input: bytes collected in a connection's input buffer and cut
// into lines at LF.  No socket is involved, so tests and the fuzz target call
// these directly.
#pragma once

#include <cstddef>

struct input_buffer_t;

// How many bytes the next read may take for a line port.  Keeps 64 KiB free:
// compacts taken input away, and when a line still leaves less than that,
// drops the buffered input (*dropped is set) and allows a whole buffer.
int line_read_amount(input_buffer_t &in, bool *dropped);
// The same for a port whose lines run as commands, one per loop turn, except
// that a read never takes so much that less than 64 KiB would stay free: a
// line the buffer can only hold by filling that reserve is dropped whatever
// the sizes of the reads that bring it.  0 while complete commands are
// buffered and less than that is free: more input waits until they have run.
// The buffer is compacted only when less than 64 KiB is free, and, while
// commands are buffered, only when that frees at least as much: a backlog
// is not moved again for every command taken.
int command_read_amount(input_buffer_t &in, bool commands_pending, bool *dropped);
// True when command_read_amount would give 0: the commands taken so far
// have not freed enough for a read.
bool command_input_waits(const input_buffer_t &in, bool commands_pending);

// Whether moving the pending input to the front is worth what it costs
// where input comes without a read that made room for it (a WebSocket
// message taken while no command waits, text that grew on its way in): it
// frees as much as it moves, or the 64 KiB reserve.  A backlog is then
// moved at most a bounded number of times a byte, however small the
// messages that keep it full.
bool worth_compacting(const input_buffer_t &in);

// Appends up to len bytes at the end of the pending input; the count
// appended, which is less than len only when the buffer is full or its
// memory cannot be had.
size_t input_append(input_buffer_t &in, const char *data, size_t len);

// The next complete line, NUL-terminated in place, without its LF and
// without a CR right before the LF; null when no LF is pending.  When the
// pending input runs out, both indices return to 0.
char *line_next(input_buffer_t &in, size_t *len);
