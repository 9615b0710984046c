#include "compiler/internal/source_stream.h"

#include "compiler/internal/scratchpad.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/internal/interrupted_call.h"
#include "vm/internal/eval_limit.h"

uint64_t source_bytes_read;
size_t source_window_peak;
ssize_t (*source_pread)(int fd, void *buf, size_t n, off_t at) = pread;

namespace {

// A scanner counts a line's columns in an int, and the text may gain a final
// newline: no longer source file is read.
constexpr off_t MAX_SOURCE_FILE = INT_MAX - 1;

// Window bytes held by all open streams, for source_window_peak.
size_t window_bytes_held;

void note_held(ssize_t change) {
  window_bytes_held += change;
  source_window_peak = std::max(source_window_peak, window_bytes_held);
}

char *new_window(size_t capacity) {
  char *w = static_cast<char *>(std::malloc(capacity + 2));
  if (!w) throw std::bad_alloc();
  note_held((ssize_t)capacity + 2);
  return w;
}

void free_window(char *w, size_t capacity) {
  if (!w) return;
  std::free(w);
  note_held(-(ssize_t)capacity - 2);
}

// Adds the n bytes at p, the text's bytes from offset at on, to h: eight
// bytes to a word, each word mixed in as the step of a bijection on the
// hash, so that two texts that differ in one word never hash alike.  About
// one instruction a byte: a checksum's tables cost four.
void hash_text_bytes(text_hash_t *h, uint64_t at, const char *p, size_t n) {
  constexpr uint64_t MIX = 0x9e3779b97f4a7c15;  // odd
  auto mix = [h](uint64_t word) {
    h->words = (h->words ^ word) * MIX;
    h->words ^= h->words >> 32;
  };
  for (; n > 0 && (at & 7); at++, p++, n--) {
    h->tail |= (uint64_t)(unsigned char)*p << 8 * (at & 7);
    if ((at & 7) == 7) {
      mix(h->tail);
      h->tail = 0;
    }
  }
  for (; n >= 8; at += 8, p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    mix(word);
  }
  for (; n > 0; at++, p++, n--) h->tail |= (uint64_t)(unsigned char)*p << 8 * (at & 7);
}

bool same_hash(const text_hash_t &a, const text_hash_t &b) { return a.words == b.words && a.tail == b.tail; }

// The file's bytes [from, to) read again into *h; false on a read error.
// Megabytes read over and over (a volume whose times move at each look)
// answer the evaluation limit.
bool hash_of_file(source_stream_t *s, uint64_t from, uint64_t to, text_hash_t *h) {
  static char chunk[1 << 16];
  interrupted_calls_t interrupted;
  while (from < to) {
    check_eval_limit();
    const ssize_t r = source_pread(s->fd, chunk, (size_t)std::min<uint64_t>(sizeof chunk, to - from), (off_t)from);
    if (interrupted.again(r)) continue;
    if (r <= 0) return false;
    hash_text_bytes(h, from, chunk, (size_t)r);
    from += (uint64_t)r;
  }
  return true;
}

// Whether the text read so far is still the file's, looked at after each
// read.  A write sets the modification time before its bytes can be read,
// so while the size and time are those of the last look the file was not
// written since.  When they moved (a write, a touch, an append, a volume
// whose time moves at each look) the bytes read so far are read again and
// compared: the same, they and the bytes read after them are the text the
// file holds now, and the compile goes on.  That reading again waits until
// the text read has doubled since it was last done (and is two windows at
// least), or the text's end is read (at_end): a volume whose time moves at
// every look then costs at most three readings of the file besides the
// whole text's hash taken at its opening, not one of all read so far per
// window, and a change is still found before the compile can end.  A file cut shorter
// than its text never holds it again; one grown past it holds it only when
// the text read is the one it was opened with (an append), for the bytes
// read after the old end's are not read.  False with s->changed set when the
// file changed, false alone on a read error.
bool still_the_text(source_stream_t *s, bool at_end) {
  struct stat st;
  if (fstat(s->fd, &st) != 0) return false;
  if ((uint64_t)st.st_size != s->seen_size || st.st_mtim.tv_sec != s->seen_mtime.tv_sec ||
      st.st_mtim.tv_nsec != s->seen_mtime.tv_nsec) {
    if ((uint64_t)st.st_size < s->file_length) {
      s->changed = true;
      return false;
    }
    // A write after this look moves the time again: the next look sees it.
    s->seen_size = (uint64_t)st.st_size;
    s->seen_mtime = st.st_mtim;
    s->unconfirmed = true;
  }
  if (s->unconfirmed && (at_end || s->read_through >= 2 * std::max(s->confirmed_through, s->capacity))) {
    text_hash_t again;
    if (!hash_of_file(s, 0, s->read_through, &again)) return false;
    if (!same_hash(again, s->read_hash)) {
      s->changed = true;
      return false;
    }
    s->unconfirmed = false;
    s->confirmed_through = s->read_through;
  }
  if (at_end && s->seen_size > s->file_length &&
      !(s->opened_hash_known && same_hash(s->read_hash, s->opened_hash))) {
    s->changed = true;
    return false;
  }
  return true;
}

// Adds the got bytes read at at into dst to the stream's text read so far,
// bytes not read before only (a look past the window reads some twice).
bool note_read(source_stream_t *s, uint64_t at, const char *dst, size_t got) {
  // A look that began past the bytes read so far leaves none unread between.
  if (at > s->read_through) {
    if (!hash_of_file(s, s->read_through, at, &s->read_hash)) return false;
    s->read_through = at;
  }
  const uint64_t end = at + got;
  if (end > s->read_through) {
    const size_t skip = (size_t)(s->read_through - at);
    hash_text_bytes(&s->read_hash, s->read_through, dst + skip, got - skip);
    s->read_through = end;
  }
  return true;
}

// The file's bytes from at into dst, at most n: fewer only at the file's end.
// A file read whole takes its end where it comes, earlier when the file was
// cut shorter since it was opened; a stream's file that ended early or
// changed under what was read fails the read, this one and every later one.
ssize_t read_file(source_stream_t *s, uint64_t at, char *dst, size_t n) {
  if (s->changed) return -1;
  if (at >= s->file_length) return 0;
  n = (size_t)std::min<uint64_t>(n, s->file_length - at);
  size_t got = 0;
  interrupted_calls_t interrupted;
  while (got < n) {
    ssize_t r = source_pread(s->fd, dst + got, n - got, (off_t)(at + got));
    if (interrupted.again(r)) continue;
    if (r < 0) return -1;
    if (r == 0) {
      if (s->watched) {
        s->changed = true;
        return -1;
      }
      s->file_length = at + got;
      break;
    }
    got += (size_t)r;
  }
  if (s->watched && !(note_read(s, at, dst, got) && still_the_text(s, at + got >= s->file_length))) return -1;
  source_bytes_read += got;
  return (ssize_t)got;
}

// Reads the text from the window's end into the window, at most room bytes, and adds the final newline when the file ends without one.
bool fill(source_stream_t *s, size_t room) {
  uint64_t at = s->base + s->length;
  ssize_t got = read_file(s, at, s->window + s->length, room);
  if (got < 0) return false;
  if (got > 0) s->last = s->window[s->length + got - 1];
  s->length += (size_t)got;
  if (at + (size_t)got >= s->file_length) {
    // The text's end: a file of nothing, or one whose last byte is not a
    // newline, ends with one.  The room saved for it is always there.
    if (s->file_length == 0 || s->last != '\n') s->window[s->length++] = '\n';
    s->ended = true;
  }
  s->window[s->length] = s->window[s->length + 1] = '\0';
  return true;
}

// The first length bytes of the file, read whole into scratch memory as
// prepared text; false on a read error.
bool read_whole(int fd, size_t length, source_text_t *out) {
  // A window over the whole text, room for its final newline and NULs
  // included.
  source_stream_t whole;
  whole.fd = fd;
  whole.file_length = length;
  whole.window = scratch_raw_allocate(length + 3, 1);
  if (!fill(&whole, length)) return false;
  out->text = whole.window;
  out->length = whole.length;
  return true;
}

}  // namespace

bool source_open(int fd, bool owns_fd, source_text_t *out) {
  *out = source_text_t{};
  struct stat st;
  // Only the bytes the file held when it was opened are read: a file under
  // /proc shows size 0 yet reads on for ever, and another may grow meanwhile.
  const bool ok = fstat(fd, &st) == 0 && st.st_size <= MAX_SOURCE_FILE;
  const uint64_t length = ok && st.st_size > 0 ? (uint64_t)st.st_size : 0;
  if (!ok || length < SOURCE_WINDOW) {
    const bool read = ok && read_whole(fd, (size_t)length, out);
    if (owns_fd) close(fd);
    return read;
  }
  source_stream_t *s = new source_stream_t;
  s->fd = fd;
  s->owns_fd = owns_fd;
  s->file_length = length;
  s->watched = true;
  s->seen_size = length;
  s->seen_mtime = st.st_mtim;
  s->capacity = SOURCE_WINDOW;
  s->window = new_window(s->capacity);
  bool read;
  try {
    // The whole text's hash, for a file that grows meanwhile: its first
    // window's bytes as read, and the rest read now.
    // A read that fails here leaves the hash unknown: the window's reads
    // meet the fault where the scanner is.
    read = fill(s, s->capacity - 1);
    s->opened_hash = s->read_hash;
    s->opened_hash_known = read && hash_of_file(s, s->read_through, s->file_length, &s->opened_hash);
  } catch (...) {  // the evaluation limit
    source_stream_close(s);
    throw;
  }
  if (!read) {
    out->changed = s->changed;
    source_stream_close(s);
    return false;
  }
  out->text = s->window;
  out->length = s->length;
  out->stream = s;
  return true;
}

void source_stream_close(source_stream_t *s) {
  if (!s) return;
  free_window(s->window, s->capacity);
  free_window(s->retired, s->capacity);
  if (s->owns_fd) close(s->fd);
  delete s;
}

bool source_stream_slide(source_stream_t *s, size_t keep) {
  if (s->ended) return true;
  const size_t capacity = s->capacity;
  // The window before the last goes first: no more than two are held.
  free_window(s->retired, capacity);
  s->retired = nullptr;
  char *w = new_window(capacity);
  const size_t kept = s->length - keep;
  std::memcpy(w, s->window + keep, kept);
  // The line that holds the new first byte began at the last line feed or
  // NUL before it, or where the old window's first line began.
  const char *nl = (const char *)memrchr(s->window, '\n', keep);
  const char *nul = (const char *)memrchr(s->window, '\0', keep);
  const char *last_break = std::max(nl, nul);
  if (last_break) s->line_start = s->base + (last_break - s->window) + 1;
  if (nl) s->column_start = s->base + (nl - s->window) + 1;
  s->retired = s->window;
  s->window = w;
  s->base += keep;
  s->length = kept;
  return fill(s, capacity - kept - 1);
}

ssize_t source_stream_peek(source_stream_t *s, uint64_t at, char *dst, size_t n) {
  return read_file(s, at, dst, n);
}

const char *source_failure_message(bool changed, bool include) {
  if (changed) {
    return include ? "#include file changed while it was compiled" : "Source file changed while it was compiled";
  }
  return include ? "Cannot read #include file" : "could not read source file";
}
