// A source file read in pieces as the scanner needs them: the scanner keeps
// a window of the file's text, a little behind its position and a little
// ahead of it, so that a compile holds what it scans and not the whole file.
// The text is the file's bytes as long as the file was when opened, and a
// final newline when they lack one.  A file read so that changes meanwhile
// is not read on: each read looks at the file's size and modification time
// after it, and when they moved, the text read so far is read again and
// compared, so that a compile takes a text the file held at one moment (a
// touched file, or one appended to since it was opened, still holds it) and
// never a mix of two.  A file grown since it was opened must begin with the
// text it held then: one rewritten longer is not read as its new text cut
// at the old length.
#pragma once

#include <sys/types.h>

#include <ctime>

#include <cstddef>
#include <cstdint>

// Bytes of the text kept ahead of the scanner's position: more than the
// longest match (a token is at most 65535 bytes) with what its action and a
// diagnostic's window look at after it.
constexpr size_t SOURCE_AHEAD = 96u << 10;
// Bytes kept behind the position when its line began earlier: a token's
// start and half a diagnostic's window around it.
constexpr size_t SOURCE_BEHIND = 80u << 10;
// Bytes a window holds at most (a shorter file takes its own length).
constexpr size_t SOURCE_WINDOW = 256u << 10;

// A hash of the text's first bytes, as far as they were read.
struct text_hash_t {
  uint64_t words = 0;  // over the whole eight-byte words
  uint64_t tail = 0;   // the bytes of the word begun, at their places
};

struct source_stream_t {
  int fd = -1;
  bool owns_fd = false;
  uint64_t file_length = 0;  // bytes to read: the size when opened, less if the file shrank
  bool watched = false;      // reads fail once the file no longer holds what was read (a stream)
  bool changed = false;      // a read found the file no longer holds the text read so far
  uint64_t seen_size = 0;    // the size and modification time when the file last held that text
  timespec seen_mtime{};
  uint64_t read_through = 0; // the text's first bytes read so far, by the window or a look past it
  text_hash_t read_hash;     // their hash
  text_hash_t opened_hash;   // the hash of the whole text, read when the file was opened
  bool opened_hash_known = false;  // false when that read failed
  bool unconfirmed = false;  // the size or time moved since the bytes read were last read again
  uint64_t confirmed_through = 0;  // read_through when they were last read again and found the same
  bool ended = false;        // the window reaches the end of the text
  char last = '\n';          // the last byte read, which says if a newline is added
  uint64_t base = 0;         // text offset of the window's first byte
  uint64_t line_start = 0;   // text offset where the line of the window's first byte began (after a line feed or NUL)
  uint64_t column_start = 0; // the same after a line feed only, where columns count from
  char *window = nullptr;    // length bytes and two NULs, in capacity + 2
  size_t length = 0;
  size_t capacity = 0;
  char *retired = nullptr;   // the window before the last slide: a caller may still point into it
};

// A source file opened for the scanner: one shorter than a window is read
// whole into scratch memory as prepared text (stream null); a longer one is
// a stream, whose first window is the text.
struct source_text_t {
  char *text = nullptr;
  size_t length = 0;
  source_stream_t *stream = nullptr;
  bool changed = false;  // the file changed while its first window was read
};
// Opens the open file fd as source text.  The file is closed once read when
// it is short, else with its stream, when owned.  False on a read error, a
// change seen while reading or a file too long for a scanner's counts (the
// file is closed when owned).
bool source_open(int fd, bool owns_fd, source_text_t *out);
void source_stream_close(source_stream_t *s);
// Moves the window on: it keeps its bytes from keep on and reads up to a
// full window after them.  False on a read error or when the file changed
// (s->changed tells which); the window is unchanged then.
bool source_stream_slide(source_stream_t *s, size_t keep);
// The file's bytes from offset at into dst, at most n, without moving the
// window (for a look past it): the count (0 at the file's end), -1 on a read
// error or a changed file.
ssize_t source_stream_peek(source_stream_t *s, uint64_t at, char *dst, size_t n);
// The compile error for a source file that could not be read, or that
// changed while read in pieces: a main file's or an include's.
const char *source_failure_message(bool changed, bool include);

// Every read of a source file goes through this, pread by default: a test
// may put a reader in its place that fails at some offset.
extern ssize_t (*source_pread)(int fd, void *buf, size_t n, off_t at);

// Bytes read from source files so far, and the most window bytes held at
// once by all streams (a caller may reset it to watch one compile).
extern uint64_t source_bytes_read;
extern size_t source_window_peak;
