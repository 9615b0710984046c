// Whole-file gzip reading, plain or compressed writing, and file copies.
#include "base/internal/gzip_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/internal/regular_file.h"

namespace {

// The gzip reader on a regular file (plain files pass through), or null
// with errno set (0 when zlib ran out of memory).
gzFile gz_open_read(const char *path) {
  int fd = open_regular_file(path, O_RDONLY);
  if (fd < 0) return nullptr;
  errno = 0;
  gzFile gz = gzdopen(fd, "rb");
  if (!gz) close(fd);
  return gz;
}

// zlib's text for the stream's last error, or the system's for Z_ERRNO.
std::string gz_error_text(gzFile gz) {
  int code = Z_OK;
  const char *text = gzerror(gz, &code);
  if (code == Z_ERRNO) return strerror(errno);
  return text ? text : "unknown error";
}

}  // namespace

gz_read_t gz_read_file(const char *path, size_t limit, size_t chunk, gz_read_enough_fn enough,
                       void *arg) {
  gz_read_t r;
  gzFile gz = gz_open_read(path);
  if (!gz) {
    r.status = gz_read_status::OPEN_FAILED;
    r.error = errno ? strerror(errno) : "out of memory";
    return r;
  }
  if (chunk == 0 || chunk > (1u << 30)) chunk = 65536;
  while (r.data.size() < limit) {
    size_t want = std::min(chunk, limit - r.data.size());
    size_t at = r.data.size();
    r.data.resize(at + want);
    int got = gzread(gz, &r.data[at], static_cast<unsigned>(want));
    if (got < 0) {
      r.data.resize(at);
      r.status = gz_read_status::READ_ERROR;
      r.error = gz_error_text(gz);
      gzclose(gz);
      return r;
    }
    r.data.resize(at + static_cast<size_t>(got));
    if (static_cast<size_t>(got) < want) {
      // A short read is the end of the file; zlib notes there whether the
      // stream ended cleanly.
      int code = Z_OK;
      gzerror(gz, &code);
      if (code != Z_OK) {
        r.stream_cut = true;
        r.error = gz_error_text(gz);
      }
      break;
    }
    if (enough && enough(r.data, arg)) break;
  }
  if (r.data.size() >= limit) {
    char probe;
    r.truncated = gzread(gz, &probe, 1) > 0;
  }
  gzclose(gz);
  return r;
}

gz_output_t::~gz_output_t() {
  if (gz_) gzclose(static_cast<gzFile>(gz_));
  if (fp_) fclose(static_cast<FILE *>(fp_));
}

bool gz_output_t::open(const char *path, const char *mode, bool compressed) {
  failed_ = false;
  error_.clear();
  errno = 0;
  if (compressed) {
    int fd = open_regular_file_mode(path, mode);
    if (fd < 0) {
      error_ = strerror(errno);
      return false;
    }
    gz_ = gzdopen(fd, mode);
    if (!gz_) {
      ::close(fd);
      error_ = "out of memory";
      return false;
    }
    return true;
  }
  fp_ = fopen_regular_file(path, mode);
  if (!fp_) {
    error_ = strerror(errno);
    return false;
  }
  return true;
}

bool gz_output_t::write(const void *data, size_t n) {
  if (failed_) return false;
  if (n == 0) return true;
  if (gz_) {
    auto *gz = static_cast<gzFile>(gz_);
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
      unsigned part = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
      int put = gzwrite(gz, p, part);
      if (put <= 0) {
        failed_ = true;
        error_ = gz_error_text(gz);
        return false;
      }
      p += put;
      n -= static_cast<size_t>(put);
    }
    return true;
  }
  if (fwrite(data, 1, n, static_cast<FILE *>(fp_)) != n) {
    failed_ = true;
    error_ = strerror(errno);
    return false;
  }
  return true;
}

bool gz_output_t::close() {
  bool ok = !failed_;
  if (gz_) {
    int rc = gzclose(static_cast<gzFile>(gz_));
    gz_ = nullptr;
    if (rc != Z_OK) {
      if (ok) error_ = rc == Z_ERRNO ? strerror(errno) : "compressed stream error";
      ok = false;
    }
  } else if (fp_) {
    auto *fp = static_cast<FILE *>(fp_);
    fp_ = nullptr;
    bool flushed = fflush(fp) == 0;
    int err = errno;
    bool closed = fclose(fp) == 0;
    if (!closed) err = errno;
    if (!(flushed && closed)) {
      if (ok) error_ = strerror(err);
      ok = false;
    }
  }
  return ok;
}

namespace {

// Copies the opened input to output, which copy_into then closes; false with
// *error set at the first failure.
bool copy_into(gz_output_t &output, FILE *plain, gzFile packed, std::string *error) {
  constexpr size_t BLOCK = 4096;
  char block[BLOCK];
  bool ok = true;
  while (true) {
    size_t got;
    if (plain) {
      got = fread(block, 1, BLOCK, plain);
      if (got < BLOCK && ferror(plain)) {
        ok = false;
        *error = strerror(errno);
        break;
      }
    } else {
      int n = gzread(packed, block, BLOCK);
      if (n < 0) {
        ok = false;
        *error = gz_error_text(packed);
        break;
      }
      got = static_cast<size_t>(n);
    }
    if (got && !output.write(block, got)) {
      ok = false;
      *error = output.error_text();
      break;
    }
    if (got < BLOCK) break;
  }
  if (!output.close() && ok) {
    ok = false;
    *error = output.error_text();
  }
  return ok;
}

}  // namespace

bool gz_copy_file(const char *in, const char *out, bool compress, std::string *error) {
  // The input is opened first: a copy that cannot even start leaves a file
  // already at out untouched.
  FILE *plain = nullptr;
  gzFile packed = nullptr;
  if (compress) {
    plain = fopen_regular_file(in, "rb");
    if (!plain) *error = strerror(errno);
  } else {
    packed = gz_open_read(in);
    if (!packed) *error = errno ? strerror(errno) : "out of memory";
  }
  if (!plain && !packed) return false;
  gz_output_t output;
  bool ok = output.open(out, "wb", compress);
  if (!ok) {
    *error = output.error_text();
  } else {
    ok = copy_into(output, plain, packed, error);
    // What was begun is not left behind as if it were the whole.
    if (!ok) unlink(out);
  }
  if (plain) fclose(plain);
  if (packed) gzclose(packed);
  return ok;
}

const char *gz_library_version() { return zlibVersion(); }
