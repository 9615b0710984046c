// Compression efuns: compress and uncompress turn strings and buffers into
// zlib streams and back in memory; compress_file and uncompress_file gzip
// and gunzip files on disk.
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/internal/gzip_file.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/rename_order.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/simulate.h"
#include "vm/internal/valid_path.h"

#include <unistd.h>

namespace {

constexpr size_t MAX_PATH_BYTES = 1024;  // longest output name accepted
constexpr size_t INFLATE_CHUNK = 8096;

void put_buffer(svalue_t *slot, buffer_t *b) {
  slot->type = T_BUFFER;
  slot->subtype = 0;
  slot->u.buf = b;
}

// Ends an inflate stream however the efun leaves.
struct inflate_guard {
  z_stream *s;
  ~inflate_guard() { inflateEnd(s); }
};

bool ends_with_gz(const std::string &s) { return s.size() >= 3 && s.compare(s.size() - 3, 3, ".gz") == 0; }

// compress_file and uncompress_file: 1 when the output is complete, on
// disk with its name (a power cut then leaves it), and the input removed; else 0 with the input kept, no partial
// output left and a file already at the output's name as it was (also when
// both names reach one file).  The
// evaluation limit's error from the copy leaves the files in the same way;
// time that runs out while the output is written out stops the evaluation
// once the output stands, before the input goes, and leaves both: no caller
// is stopped after its input went without seeing the result.
int transform_file(bool compress) {
  int num_arg = st_num_arg;
  svalue_t *base = sp - num_arg + 1;
  int result = 0;
  if (base[0].type == T_STRING && (num_arg < 2 || base[1].type == T_STRING)) {
    const char *efun = compress ? "compress_file" : "uncompress_file";
    std::string input = c_string_arg(&base[0], 1, efun), output;
    if (num_arg == 2) {
      output = c_string_arg(&base[1], 2, efun);
    } else if (compress) {
      output = ends_with_gz(input) ? std::string() : input + ".gz";
    } else {
      output = ends_with_gz(input) ? input.substr(0, input.size() - 3) : std::string();
    }
    if (!output.empty()) {
      std::string out_path, in_path;
      // The input is removed afterwards, so it must be writable as well.
      const char *p = check_valid_path(output.c_str(), current_object, "compress_file", 1);
      if (p) out_path = p;
      if (p && (p = check_valid_path(input.c_str(), current_object, "compress_file", 0))) in_path = p;
      if (p && !check_valid_path(input.c_str(), current_object, "compress_file", 1)) p = nullptr;
      if (p && out_path.size() < MAX_PATH_BYTES && out_path != in_path) {
        std::string why;
        if (gz_copy_file(in_path.c_str(), out_path.c_str(), compress, &why)) {
          check_eval_limit();
          if (remove_name(in_path.c_str()) == 0) {
            result = 1;
          } else {
            debug_message("%s: cannot remove /%s after writing /%s\n", compress ? "compress_file" : "uncompress_file",
                          logged_text(in_path).c_str(), logged_text(out_path).c_str());
          }
        } else {
          debug_message("%s: /%s to /%s failed: %s\n", compress ? "compress_file" : "uncompress_file",
                        logged_text(in_path).c_str(), logged_text(out_path).c_str(), why.c_str());
        }
      }
    }
  }
  pop_n_elems(num_arg);
  return result;
}

}  // namespace

void f_compress() {
  const unsigned char *data;
  size_t len;
  if (sp->type == T_STRING) {
    data = reinterpret_cast<const unsigned char *>(sp->u.string);
    len = svalue_strlen(sp);
  } else if (sp->type == T_BUFFER) {
    data = sp->u.buf->item;
    len = sp->u.buf->size;
  } else {
    pop_stack();
    push_undefined();
    return;
  }
  uLongf out_len = compressBound(static_cast<uLong>(len));
  std::vector<unsigned char> out(out_len);
  if (compress(out.data(), &out_len, data, static_cast<uLong>(len)) != Z_OK) error("compress: zlib failed.\n");
  if (out_len > static_cast<uLongf>(CONFIG_INT(CFG_MAX_BUFFER_SIZE))) error("Illegal buffer size.\n");
  buffer_t *result = copy_to_buffer(out.data(), out_len);
  pop_stack();
  put_buffer(++sp, result);
}

void f_uncompress() {
  if (sp->type != T_BUFFER) {
    pop_stack();
    push_undefined();
    return;
  }
  buffer_t *in = sp->u.buf;
  z_stream s;
  memset(&s, 0, sizeof s);
  // Version check against the zlib actually linked, not the one compiled for.
  if (inflateInit_(&s, gz_library_version(), static_cast<int>(sizeof(z_stream))) != Z_OK)
    error("inflateInit failed");
  inflate_guard guard{&s};
  s.next_in = in->item;
  s.avail_in = in->size;
  std::string out;
  size_t limit = static_cast<size_t>(CONFIG_INT(CFG_MAX_BUFFER_SIZE));
  unsigned char chunk[INFLATE_CHUNK];
  int rc;
  do {
    s.next_out = chunk;
    s.avail_out = INFLATE_CHUNK;
    rc = inflate(&s, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) error("inflate: no ZSTREAM_END\n");
    out.append(reinterpret_cast<char *>(chunk), INFLATE_CHUNK - s.avail_out);
    if (out.size() > limit) error("uncompress: decompressed data exceeds maximum buffer size\n");
    // No progress with input left over or used up before the end: truncated.
    if (rc == Z_OK && s.avail_out != 0 && s.avail_in == 0) error("inflate: no ZSTREAM_END\n");
  } while (rc != Z_STREAM_END);
  buffer_t *result = copy_to_buffer(out.data(), out.size());
  pop_stack();
  put_buffer(++sp, result);
}

void f_compress_file() { push_number(transform_file(true)); }
void f_uncompress_file() { push_number(transform_file(false)); }
