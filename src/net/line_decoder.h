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

// Appends up to len bytes at the end of the pending input; the count
// appended, which is less than len only when the buffer is full or its
// memory cannot be had.
size_t input_append(input_buffer_t &in, const char *data, size_t len);

// The next complete line, NUL-terminated in place, without its LF and
// without a CR right before the LF; null when no LF is pending.  When the
// pending input runs out, both indices return to 0.
char *line_next(input_buffer_t &in, size_t *len);
