// Whole-file gzip reading, plain or compressed writing, and file copies.
#include "base/internal/gzip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/internal/file_replace.h"
#include "base/internal/regular_file.h"
#include "vm/internal/eval_limit.h"

namespace {

constexpr size_t ZBLOCK = 16384;  // bytes of compressor output per step
constexpr size_t BIG = 65536;     // bytes gathered before they go to a file

// Ends a zlib stream however the caller leaves.
struct z_stream_guard {
  z_stream s{};
  int (*end)(z_streamp) = nullptr;  // deflateEnd or inflateEnd once set up
  ~z_stream_guard() {
    if (end) end(&s);
  }
};

// The gzip writer's own stream: one gzip member at zlib's default level.
bool start_deflate(z_stream_guard &z) {
  if (deflateInit2(&z.s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  z.end = deflateEnd;
  return true;
}

// Compresses n bytes (flush Z_FINISH: the last of them) and hands the
// output to put.  False only when put refuses.
bool deflate_into(z_stream &s, const char *p, size_t n, int flush, const block_sink_fn &put) {
  s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(p));
  s.avail_in = static_cast<uInt>(n);
  unsigned char out[ZBLOCK];
  do {
    s.next_out = out;
    s.avail_out = ZBLOCK;
    deflate(&s, flush);
    size_t have = ZBLOCK - s.avail_out;
    if (have && !put(reinterpret_cast<char *>(out), have)) return false;
  } while (s.avail_out == 0);
  return true;
}

bool is_gzip_magic(const char *p) {
  return static_cast<unsigned char>(p[0]) == 0x1f && static_cast<unsigned char>(p[1]) == 0x8b;
}

// Expands a stream as the gzip reader does, block by block: input that
// does not begin with the gzip magic is passed on as it is; after a
// complete member comes another member or data that is ignored.
class gunzip_t {
 public:
  explicit gunzip_t(block_sink_fn put) : put_(std::move(put)) {}
  // False with why set (or errno, when put refused).
  bool feed(const char *p, size_t n, std::string *why);
  // The end of the input: false with why set when a member was cut short.
  bool finish(std::string *why);
  // The input began with the gzip magic (it is not passed on as it is).
  bool compressed() const { return state_ != state_t::START && state_ != state_t::PLAIN; }

 private:
  enum class state_t { START, PLAIN, MEMBER, BETWEEN, IGNORED };
  bool inflate_some(const char **p, size_t *n, std::string *why);

  block_sink_fn put_;
  state_t state_ = state_t::START;
  std::string held_;  // one byte kept until the next says what it begins
  z_stream_guard z_;
};

bool gunzip_t::feed(const char *p, size_t n, std::string *why) {
  std::string joined;
  if (!held_.empty()) {
    joined = held_ + std::string(p, n);
    held_.clear();
    p = joined.data();
    n = joined.size();
  }
  while (n > 0) {
    if (state_ == state_t::START || state_ == state_t::BETWEEN) {
      if (n < 2) {
        held_.assign(p, n);
        return true;
      }
      if (is_gzip_magic(p)) {
        if (!z_.end) {
          if (inflateInit2(&z_.s, 15 + 16) != Z_OK) {
            *why = "out of memory";
            return false;
          }
          z_.end = inflateEnd;
        } else {
          inflateReset(&z_.s);
        }
        state_ = state_t::MEMBER;
      } else {
        state_ = state_ == state_t::START ? state_t::PLAIN : state_t::IGNORED;
      }
    }
    switch (state_) {
      case state_t::PLAIN:
        return put_(p, n);
      case state_t::IGNORED:
        return true;
      default:
        if (!inflate_some(&p, &n, why)) return false;
    }
  }
  return true;
}

// Inflates from *p until the input is used up or the member ends.
bool gunzip_t::inflate_some(const char **p, size_t *n, std::string *why) {
  z_stream &s = z_.s;
  s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(*p));
  s.avail_in = static_cast<uInt>(*n);
  unsigned char out[ZBLOCK];
  int rc;
  do {
    s.next_out = out;
    s.avail_out = ZBLOCK;
    rc = inflate(&s, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      *why = rc == Z_MEM_ERROR ? "out of memory" : s.msg ? s.msg : "compressed data error";
      return false;
    }
    size_t have = ZBLOCK - s.avail_out;
    if (have && !put_(reinterpret_cast<char *>(out), have)) return false;
  } while (rc == Z_OK && s.avail_out == 0);
  if (rc == Z_STREAM_END) state_ = state_t::BETWEEN;
  *p += *n - s.avail_in;
  *n = s.avail_in;
  return true;
}

bool gunzip_t::finish(std::string *why) {
  if (state_ == state_t::MEMBER) {
    *why = "unexpected end of file";
    return false;
  }
  // A file of one byte is no gzip file: it is copied.
  if (state_ == state_t::START && !held_.empty()) return put_(held_.data(), held_.size());
  return true;
}

// The gzip writer's output for n bytes in *out, made in memory; false when
// zlib has no memory for it.
bool gz_compress_bytes(const void *data, size_t n, std::string *out) {
  z_stream_guard z;
  if (!start_deflate(z)) return false;
  out->clear();
  auto append = [out](const char *p, size_t k) {
    out->append(p, k);
    return true;
  };
  const char *p = static_cast<const char *>(data);
  constexpr size_t PIECE = size_t{1} << 30;  // what one zlib call takes
  do {
    size_t k = std::min(n, PIECE);
    deflate_into(z.s, p, k, k == n ? Z_FINISH : Z_NO_FLUSH, append);
    p += k;
    n -= k;
  } while (n > 0);
  return true;
}

}  // namespace

gz_read_t gz_read_file(const char *path, size_t limit, size_t chunk, gz_read_enough_fn enough,
                       void *arg) {
  gz_read_t r;
  int fd = open_regular_file(path, O_RDONLY);
  struct stat st;
  fd_closer_t closer{fd};
  if (fd < 0 || fstat(fd, &st) == -1) {
    r.status = gz_read_status::OPEN_FAILED;
    r.error = strerror(errno);
    return r;
  }
  // A file under /proc shows size 0 yet reads on for ever: what held
  // nothing when opened is read as empty.
  if (st.st_size == 0) return r;
  if (chunk == 0 || chunk > (1u << 30)) chunk = 65536;
  // Room for the file as it is: all of a plain one, a start for a
  // compressed one.
  r.data.reserve(std::min(limit, static_cast<size_t>(st.st_size)));
  size_t next_look = chunk;  // text length at which `enough` is asked next
  bool stopped = false;      // by the limit or by `enough`
  // The expansion follows zlib's gzip reader in what it passes on, but sees
  // the end of the input itself: that reader takes a member that stops
  // where a block of its output ends for a whole one.
  gunzip_t gunzip([&](const char *p, size_t n) {
    size_t room = limit - r.data.size();
    if (n > room) {
      r.data.append(p, room);
      r.truncated = true;
      stopped = true;
      return false;
    }
    r.data.append(p, n);
    while (enough && r.data.size() >= next_look) {
      next_look += chunk;
      if (enough(r.data, arg)) {
        stopped = true;
        return false;
      }
    }
    return true;
  });
  // An error that `enough` raises unwinds through here: the stream and the
  // file are released as it passes.
  std::string why;
  bool read = read_blocks(fd, st.st_size, [&](const char *p, size_t n) { return gunzip.feed(p, n, &why); });
  if (!read && !stopped) {
    r.status = gz_read_status::READ_ERROR;
    r.error = why.empty() ? strerror(errno) : why;
  } else if (read && !gunzip.finish(&why) && !stopped) {
    r.stream_cut = true;
    r.error = why;
  }
  r.compressed = gunzip.compressed();
  return r;
}

int write_text(file_writer_t *out, const void *data, size_t n, bool compress) {
  if (!compress) return out->write_whole(data, n);
  std::string packed;
  if (!gz_compress_bytes(data, n, &packed)) return ENOMEM;
  return out->write_whole(packed.data(), packed.size());
}

gz_output_t::gz_output_t() = default;
gz_output_t::~gz_output_t() {
  if (z_) deflateEnd(z_.get());
}

bool gz_output_t::open(const char *path, bool compressed, bool replace_linked) {
  failed_ = false;
  error_.clear();
  file_ = std::make_unique<file_replace_t>();
  if (replace_linked) file_->replace_linked_file();
  if (keep_on_disk_) file_->keep_on_disk();
  if (!file_->open(path)) {
    error_ = strerror(errno);
    return false;
  }
  if (compressed) {
    z_ = std::make_unique<z_stream>();
    if (deflateInit2(z_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      z_.reset();
      error_ = "out of memory";
      return false;
    }
  }
  return true;
}

std::string gz_output_t::written_name() const { return file_->written_name(); }

// Hands the pending bytes to the file.
bool gz_output_t::flush() {
  if (!failed_ && !pending_.empty() && !file_->write(pending_.data(), pending_.size())) {
    failed_ = true;
    error_ = strerror(errno);
  }
  pending_.clear();
  return !failed_;
}

bool gz_output_t::write(const void *data, size_t n) {
  if (failed_) return false;
  // Small pieces (a save's names and line ends) gather into blocks.
  auto take = [this](const char *p, size_t k) {
    if (k < BIG) {
      pending_.append(p, k);
      return pending_.size() < BIG || flush();
    }
    if (!flush()) return false;
    if (file_->write(p, k)) return true;
    failed_ = true;
    error_ = strerror(errno);
    return false;
  };
  const char *p = static_cast<const char *>(data);
  if (!z_) return take(p, n);
  constexpr size_t PIECE = size_t{1} << 30;  // what one zlib call takes
  for (size_t k; n > 0; p += k, n -= k) {
    k = std::min(n, PIECE);
    if (!deflate_into(*z_, p, k, Z_NO_FLUSH, take)) return false;
  }
  return true;
}

bool gz_output_t::close() {
  if (!failed_ && z_) {
    deflate_into(*z_, nullptr, 0, Z_FINISH, [this](const char *p, size_t k) {
      pending_.append(p, k);
      return true;
    });
  }
  if (!flush()) return false;
  if (!file_->commit()) {
    failed_ = true;
    error_ = strerror(errno);
    return false;
  }
  return true;
}

bool gz_copy_file(const char *in, const char *out, bool compress, std::string *error) {
  error->clear();
  // The input is opened first: a copy that cannot even start leaves a file
  // already at out untouched.
  int fd = open_regular_file(in, O_RDONLY);
  if (fd < 0) {
    *error = strerror(errno);
    return false;
  }
  fd_closer_t closer{fd};
  struct stat st;
  // Written over its own input, the copy would leave nothing of either.
  if (same_file(in, out)) {
    *error = strerror(EINVAL);
    return false;
  }
  file_replace_t output;
  // The caller removes the input once the output stands.
  output.keep_on_disk();
  if (fstat(fd, &st) != 0 || !output.open(out)) {
    *error = strerror(errno);
    return false;
  }
  // Output can grow far beyond its input: the limit is looked at for every
  // block of it.
  auto write_out = [&output](const char *p, size_t n) {
    check_eval_limit();
    return output.write(p, n);
  };
  z_stream_guard z;
  gunzip_t gunzip(write_out);
  if (compress && !start_deflate(z)) {
    *error = "out of memory";
    return false;
  }
  // The input is read only as far as its size at the opening: a file that
  // reads on for ever (a /proc file of size 0) copies as what it claimed.
  bool ok = read_blocks(fd, st.st_size, [&](const char *p, size_t n) {
    check_eval_limit();
    return compress ? deflate_into(z.s, p, n, Z_NO_FLUSH, write_out) : gunzip.feed(p, n, error);
  });
  ok = ok && (compress ? deflate_into(z.s, nullptr, 0, Z_FINISH, write_out) : gunzip.finish(error));
  ok = ok && output.commit();
  if (!ok && error->empty()) *error = strerror(errno);
  return ok;
}

const char *gz_library_version() { return zlibVersion(); }
