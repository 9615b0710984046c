// Growable text buffer in which reports, dumps and formatted output are
// built before they become one LPC string.  Capacity never exceeds
// "maximum string length"; text beyond it is dropped without a message.
#pragma once

#include <cstddef>
#include <string>

// Starts zeroed; the owner either hands the text over with outbuf_push or
// frees `buffer` with free_malloc_string.
struct outbuffer_t {
  int real_size;  // characters written so far
  char *buffer;   // malloc'd counted string whose size is the capacity; the
                  // text is NUL-terminated at real_size.  Null until written.
};

// Makes room for n more characters; returns how many may be written (0 when
// the buffer is full).
int outbuf_extend(outbuffer_t *out, int n);
// Appends text cut to what still fits.  A null out is ignored.
void outbuf_add(outbuffer_t *out, const char *text);
// Appends the len bytes at text (NULs among them) cut to what still fits.  A
// null out is ignored.
void outbuf_add_n(outbuffer_t *out, const char *text, size_t len);
// Appends one character if it fits.  A null out is ignored.
void outbuf_addchar(outbuffer_t *out, char c);
// Appends printf-formatted text (at most 65,535 bytes of it), cut to what fits.
void outbuf_addv(outbuffer_t *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Pushes the text onto the value stack as one string value that owns the block
// (the constant empty string when nothing was written).  The buffer is left
// empty.
void outbuf_push(outbuffer_t *out);
// Ends the text on a whole character where the bound cut one (only a full
// buffer can end inside one).  outbuf_push and the owner's text and release
// do it; a reader of `buffer` itself calls it first.
void outbuf_keep_whole_characters(outbuffer_t *out);

// Owns a buffer whose text is built across calls that may raise (the text of
// an object asks the master about it, a count may be refused): the text is
// freed when the owner goes, also as an error unwinds, unless it was handed
// over (outbuf_push, release).
struct outbuffer_owner_t {
  outbuffer_t out{};

  outbuffer_owner_t() = default;
  outbuffer_owner_t(const outbuffer_owner_t &) = delete;
  outbuffer_owner_t &operator=(const outbuffer_owner_t &) = delete;
  ~outbuffer_owner_t();

  // A copy of the text written so far ("" when none).
  std::string text();
  // The counted string of the text (null when nothing was written); the
  // caller frees it from now on.
  char *release();
};
