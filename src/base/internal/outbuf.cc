// Growable text buffers capped at "maximum string length".
#include "base/internal/outbuf.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "vm/internal/base/interpret.h"

static inline int outbuf_cap() { return CONFIG_INT(CFG_MAX_STRING_LENGTH); }

int outbuf_extend(outbuffer_t *out, int n) {
  int cap = outbuf_cap();
  if (n > cap) n = cap;
  if (!out->buffer) {
    if (n < 0) n = 0;
    out->buffer = int_new_string(static_cast<uint32_t>(n));
    out->buffer[0] = '\0';
    out->real_size = 0;
    return n;
  }
  int capacity = static_cast<int>(COUNTED_STRLEN(out->buffer));
  if (static_cast<int64_t>(out->real_size) + n <= capacity) return n;
  if (out->real_size >= cap) return 0;
  int64_t want = 2 * (static_cast<int64_t>(out->real_size) + n);
  if (want > cap) {
    out->buffer = extend_string(out->buffer, cap);
    return cap - out->real_size;
  }
  out->buffer = extend_string(out->buffer, static_cast<int>(want));
  return n;
}

void outbuf_add_n(outbuffer_t *out, const char *text, size_t len) {
  if (!out) return;
  int cap = outbuf_cap();
  int want = len > static_cast<size_t>(std::max(cap, 0)) ? std::max(cap, 0) : static_cast<int>(len);
  if (out->buffer && out->real_size >= cap) return;
  int room = outbuf_extend(out, want);
  int n = std::min(want, room);
  if (n <= 0) return;
  memcpy(out->buffer + out->real_size, text, n);
  out->real_size += n;
  out->buffer[out->real_size] = '\0';
}

void outbuf_add(outbuffer_t *out, const char *text) {
  if (!out) return;
  outbuf_add_n(out, text, strlen(text));
}

void outbuf_addchar(outbuffer_t *out, char c) {
  if (!out) return;
  outbuf_add_n(out, &c, 1);
}

void outbuf_addv(outbuffer_t *out, const char *format, ...) {
  char scratch[65536];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(scratch, sizeof scratch, format, ap);
  va_end(ap);
  if (!out || n < 0) return;
  outbuf_add_n(out, scratch, std::min<size_t>(n, sizeof scratch - 1));
}

// A text cut where it met the bound (a piece cut to the room left, a
// character added byte by byte) may end inside a character; nothing is added
// after that, so only its end needs mending, once, when the text is taken.
void outbuf_keep_whole_characters(outbuffer_t *out) {
  if (!out->buffer) return;
  out->real_size = static_cast<int>(string_length_kept(out->buffer, static_cast<size_t>(out->real_size)));
  out->buffer[out->real_size] = '\0';
}

void outbuf_push(outbuffer_t *out) {
  outbuf_keep_whole_characters(out);
  if (!out->buffer) {
    push_constant_string("");
    return;
  }
  // The stack gets a block of exactly the text, so the unused room is not
  // carried around with the value.
  // The buffer keeps the text until the stack takes it over (a full stack
  // frees it): whatever raises first finds it where its owner frees it.
  if (COUNTED_STRLEN(out->buffer) != static_cast<uint32_t>(out->real_size))
    out->buffer = extend_string(out->buffer, out->real_size);
  char *text = out->buffer;
  out->buffer = nullptr;
  out->real_size = 0;
  push_malloced_string(text);
}

outbuffer_owner_t::~outbuffer_owner_t() {
  if (out.buffer) free_malloc_string(out.buffer);
}

std::string outbuffer_owner_t::text() {
  outbuf_keep_whole_characters(&out);
  return out.buffer ? std::string(out.buffer, static_cast<size_t>(out.real_size)) : std::string();
}

char *outbuffer_owner_t::release() {
  outbuf_keep_whole_characters(&out);
  char *text = out.buffer;
  out.buffer = nullptr;
  out.real_size = 0;
  return text;
}
