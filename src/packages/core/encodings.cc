// Character-set conversion of strings and buffers through ICU converters.
// LPC strings are UTF-8; buffers hold bytes in any encoding.  Each efun
// opens its own converter and a guard closes it on every way out.
#include <unicode/ucnv.h>
#include <unicode/utypes.h>

#include "base/internal/rc.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/simulate.h"

namespace {

// Closes a converter when the efun returns or an error unwinds past it.
struct ConverterGuard {
  UConverter *conv = nullptr;
  ~ConverterGuard() {
    if (conv) ucnv_close(conv);
  }
};

// Opens the converter for the named encoding into g; efun names the caller
// in the error for an unknown encoding.
void open_converter(ConverterGuard *g, const char *name, const char *efun) {
  UErrorCode status = U_ZERO_ERROR;
  g->conv = ucnv_open(name, &status);
  if (U_FAILURE(status))
    error("%s: Invalid encoding '%s', error: %s.", efun, name, u_errorName(status));
}

// A measured size is usable when ICU reported an overflow (the size
// measurement itself) or no error at all.
inline bool measured(UErrorCode status) {
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

// A buffer value for `size` converted bytes: the shared empty buffer for 0;
// "Illegal buffer size.\n" above "maximum buffer size".
buffer_t *result_buffer(int32_t size) {
  if (size > CONFIG_INT(CFG_MAX_BUFFER_SIZE)) error("Illegal buffer size.\n");
  return allocate_buffer(size);
}

// Replaces the n arguments by the buffer.
void finish_with(int n, buffer_t *b) {
  pop_n_elems(n);
  sp++;
  sp->type = T_BUFFER;
  sp->subtype = 0;
  sp->u.buf = b;
}

}  // namespace

void f_string_decode() {
  buffer_t *buf = sp[-1].u.buf;
  const char *name = c_string_arg(sp, 2, "string_decode");
  int32_t len = static_cast<int32_t>(buf->size);
  while (len > 1 && buf->item[len - 1] == 0) len--;  // trailing NULs are padding
  const char *src = reinterpret_cast<const char *>(buf->item);

  ConverterGuard g;
  open_converter(&g, name, "string_decode");

  UErrorCode status = U_ZERO_ERROR;
  int32_t size = ucnv_toAlgorithmic(UCNV_UTF8, g.conv, nullptr, 0, src, len, &status);
  if (!measured(status)) error("string_decode: error: %s.", u_errorName(status));
  char *out = new_string(static_cast<uint32_t>(size));
  status = U_ZERO_ERROR;
  ucnv_toAlgorithmic(UCNV_UTF8, g.conv, out, size, src, len, &status);
  out[size] = '\0';
  if (U_FAILURE(status)) {
    free_malloc_string(out);
    error("string_decode: error: %s.", u_errorName(status));
  }
  pop_2_elems();
  sp++;
  put_malloced_string(sp, out);
}

void f_string_encode() {
  const char *src = sp[-1].u.string;
  int32_t len = static_cast<int32_t>(svalue_strlen(sp - 1));
  const char *name = c_string_arg(sp, 2, "string_encode");

  ConverterGuard g;
  open_converter(&g, name, "string_encode");

  UErrorCode status = U_ZERO_ERROR;
  int32_t size = ucnv_fromAlgorithmic(g.conv, UCNV_UTF8, nullptr, 0, src, len, &status);
  if (!measured(status)) error("string_encode: error: %s.", u_errorName(status));
  buffer_t *b = result_buffer(size);
  if (size > 0) {
    status = U_ZERO_ERROR;
    ucnv_fromAlgorithmic(g.conv, UCNV_UTF8, reinterpret_cast<char *>(b->item), size, src, len,
                         &status);
    if (U_FAILURE(status)) {
      free_buffer(b);
      error("string_encode: error: %s.", u_errorName(status));
    }
  }
  finish_with(2, b);
}

void f_buffer_transcode() {
  buffer_t *buf = sp[-2].u.buf;
  const char *from = c_string_arg(sp - 1, 2, "buffer_transcode");
  const char *to = c_string_arg(sp, 3, "buffer_transcode");
  const char *src = reinterpret_cast<const char *>(buf->item);
  int32_t len = static_cast<int32_t>(buf->size);

  UErrorCode status = U_ZERO_ERROR;
  int32_t size = ucnv_convert(to, from, nullptr, 0, src, len, &status);
  if (!measured(status)) error("buffer_transcode: error: %s.", u_errorName(status));
  buffer_t *b = result_buffer(size);
  if (size > 0) {
    status = U_ZERO_ERROR;
    ucnv_convert(to, from, reinterpret_cast<char *>(b->item), size, src, len, &status);
    if (U_FAILURE(status)) {
      free_buffer(b);
      error("buffer_transcode: error: %s.", u_errorName(status));
    }
  }
  finish_with(3, b);
}
