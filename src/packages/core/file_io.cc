// The efuns that read and write file contents below the mudlib directory:
// read_file and write_file (text, optionally gzip-compressed), read_bytes and
// write_bytes (byte ranges), read_buffer and write_buffer (byte ranges as
// buffers, and copies between buffers and strings in memory).  Every name
// passes the master's path check first; the checked name is relative to the
// mudlib root, the process's working directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/internal/checked_int.h"
#include "base/internal/file_replace.h"
#include "base/internal/gzip_file.h"
#include "base/internal/interrupted_call.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/regular_file.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/simulate.h"
#include "vm/internal/valid_path.h"

namespace {

// The checked name as a private copy: the gate's text lives only until the
// next apply.
std::optional<std::string> checked_path(const char *file, const char *op, int write) {
  const char *path = check_valid_path(file, current_object, op, write);
  if (!path) return std::nullopt;
  return std::string(path);
}

// Owns a FILE* for the length of an efun; an error unwinding past it closes it.
struct file_guard {
  FILE *fp;
  ~file_guard() {
    if (fp) fclose(fp);
  }
  // Closes now; false when the close (and so a buffered write) failed.
  bool close() {
    FILE *f = fp;
    fp = nullptr;
    return fclose(f) == 0;
  }
};


void put_buffer(svalue_t *slot, buffer_t *b) {
  slot->type = T_BUFFER;
  slot->subtype = 0;
  slot->u.buf = b;
}

// Counts newlines as a read proceeds so that read_file stops reading once
// the lines asked for are in.
struct line_goal {
  size_t needed;       // newlines that end the requested text
  size_t found = 0;
  size_t scanned = 0;  // bytes already counted
};

bool enough_lines(const std::string &data, void *arg) {
  auto *g = static_cast<line_goal *>(arg);
  const char *p = data.data() + g->scanned, *end = data.data() + data.size();
  while (p < end) {
    const void *nl = memchr(p, '\n', end - p);
    if (!nl) break;
    p = static_cast<const char *>(nl) + 1;
    if (++g->found >= g->needed) return true;
  }
  g->scanned = data.size();
  return false;
}

// Where every INDEX_STEP-th line begins in the last plain file read from a
// start line, so that reading a long file range by range does not scan it
// from the top on every call.  It stands while the file's identity, size and
// change times and the read limit are unchanged.
constexpr uint64_t INDEX_STEP = 1024;

struct line_index_t {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{}, ctime{};
  size_t limit = 0;                 // bytes indexed: the read limit then in force
  std::vector<uint64_t> marks;      // marks[k]: offset of line k * INDEX_STEP + 1
  uint64_t first_nul = UINT64_MAX;  // offset of the first NUL byte
};

line_index_t line_index;

bool index_matches(const struct stat &st, size_t limit) {
  const line_index_t &ix = line_index;
  return ix.size == st.st_size && ix.dev == st.st_dev && ix.ino == st.st_ino && ix.limit == limit &&
         ix.mtime.tv_sec == st.st_mtim.tv_sec && ix.mtime.tv_nsec == st.st_mtim.tv_nsec &&
         ix.ctime.tv_sec == st.st_ctim.tv_sec && ix.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// Indexes the first limit bytes of the open file; false for a gzip file
// (its offsets are not the text's) or a read error.
bool build_line_index(int fd, const struct stat &st, size_t limit) {
  line_index = line_index_t();
  std::vector<char> chunk(65536);
  uint64_t at = 0, lines = 0;
  line_index.marks.push_back(0);
  interrupted_calls_t interrupted;
  while (at < limit) {
    ssize_t got = pread(fd, chunk.data(), std::min<uint64_t>(chunk.size(), limit - at), static_cast<off_t>(at));
    if (interrupted.again(got)) continue;
    if (got < 0) return false;
    if (got == 0) break;
    if (at == 0 && got >= 2 && static_cast<unsigned char>(chunk[0]) == 0x1f &&
        static_cast<unsigned char>(chunk[1]) == 0x8b)
      return false;
    const char *base = chunk.data(), *p = base, *end = base + got;
    if (line_index.first_nul == UINT64_MAX) {
      const void *nul = memchr(base, '\0', static_cast<size_t>(got));
      if (nul) line_index.first_nul = at + (static_cast<const char *>(nul) - base);
    }
    while (const void *nl = memchr(p, '\n', end - p)) {
      p = static_cast<const char *>(nl) + 1;
      if (++lines % INDEX_STEP == 0) line_index.marks.push_back(at + (p - base));
    }
    at += static_cast<uint64_t>(got);
  }
  line_index.dev = st.st_dev;
  line_index.ino = st.st_ino;
  line_index.size = st.st_size;
  line_index.mtime = st.st_mtim;
  line_index.ctime = st.st_ctim;
  line_index.limit = limit;
  return true;
}

enum class indexed_read { NOT_USED, FAILED, OK };

// read_file's data for start >= 2 of a plain file, from the indexed line at
// or before start: *start becomes the line within *data.  FAILED has been
// traced.
indexed_read read_from_index(const std::string &path, size_t limit, LPC_INT *start, LPC_INT lines,
                             std::string *data) {
  int fd = open_regular_file(path.c_str(), O_RDONLY);
  if (fd < 0) return indexed_read::NOT_USED;
  struct fd_guard {
    int fd;
    ~fd_guard() { close(fd); }
  } guard{fd};
  struct stat st;
  if (fstat(fd, &st) == -1) return indexed_read::NOT_USED;
  if (!index_matches(st, limit) && !build_line_index(fd, st, limit)) return indexed_read::NOT_USED;
  uint64_t k = static_cast<uint64_t>(*start - 1) / INDEX_STEP;
  if (k >= line_index.marks.size()) {
    debug_log(DBG_file, "read_file: reached EOF searching for start: %s.\n", logged_text(path).c_str());
    return indexed_read::FAILED;
  }
  uint64_t from = line_index.marks[k];
  if (line_index.first_nul < from) {
    debug_log(DBG_file, "read_file: file contains '\\0': %s.\n", logged_text(path).c_str());
    return indexed_read::FAILED;
  }
  *start -= static_cast<LPC_INT>(k * INDEX_STEP);
  uint64_t stop = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), limit);
  line_goal goal{static_cast<size_t>(*start - 1) + static_cast<size_t>(lines)};
  std::vector<char> chunk(65536);
  interrupted_calls_t interrupted;
  for (uint64_t at = from; at < stop;) {
    ssize_t got = pread(fd, chunk.data(), std::min<uint64_t>(chunk.size(), stop - at), static_cast<off_t>(at));
    if (interrupted.again(got)) continue;
    if (got <= 0) break;
    data->append(chunk.data(), static_cast<size_t>(got));
    at += static_cast<uint64_t>(got);
    if (lines > 0 && enough_lines(*data, &goal)) break;
  }
  return indexed_read::OK;
}

// The text of read_file, or nullopt (traced under the "file" category).
std::optional<std::string> read_file_text(const char *file, LPC_INT start, LPC_INT lines) {
  if (lines < 0) {
    debug_log(DBG_file, "read_file: trying to read negative lines: %lld", static_cast<long long>(lines));
    return std::nullopt;
  }
  auto path = checked_path(file, "read_file", 0);
  if (!path) return std::nullopt;
  struct stat st;
  if (stat(path->c_str(), &st) == -1) {
    if (errno != ENOENT && errno != ENOTDIR)
      debug_log(DBG_file, "read_file: filesystem error: %s (%d).\n", strerror(errno), errno);
    return std::nullopt;
  }
  // A directory, FIFO or device holds no text (and reading a FIFO could
  // wait for good).
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size == 0) {
    // Empty: "" whatever the range, once the opens' refusals have passed
    // (a replacement's temporary by its name, a hidden file), as for any
    // other file.
    fd_closer_t empty{open_regular_file(path->c_str(), O_RDONLY)};
    if (empty.fd < 0) {
      debug_log(DBG_file, "read_file: fail to open: %s.\n", logged_text(*path).c_str());
      return std::nullopt;
    }
    return std::string();
  }

  size_t max_size = static_cast<size_t>(CONFIG_INT(CFG_MAX_READ_FILE_SIZE));
  gz_read_t in;
  indexed_read indexed = indexed_read::NOT_USED;
  if (start >= 2) indexed = read_from_index(*path, 2 * max_size, &start, lines, &in.data);
  if (indexed == indexed_read::FAILED) return std::nullopt;
  if (indexed == indexed_read::NOT_USED) {
    line_goal goal{0};
    bool bounded = start >= 0 && lines > 0;
    if (bounded) goal.needed = static_cast<size_t>(start > 1 ? start - 1 : 0) + static_cast<size_t>(lines);
    in = gz_read_file(path->c_str(), 2 * max_size, 65536, bounded ? enough_lines : nullptr, &goal);
    if (in.status == gz_read_status::OPEN_FAILED) {
      debug_log(DBG_file, "read_file: fail to open: %s.\n", logged_text(*path).c_str());
      return std::nullopt;
    }
    if (in.status == gz_read_status::READ_ERROR || in.data.empty()) {
      debug_log(DBG_file, "read_file: read error: %s.\n", logged_text(*path).c_str());
      return std::nullopt;
    }
  } else if (in.data.empty()) {
    debug_log(DBG_file, "read_file: reached EOF searching for start: %s.\n", logged_text(*path).c_str());
    return std::nullopt;
  }
  const char *data = in.data.data(), *end = data + in.data.size(), *p = data;

  if (start >= 2) {
    for (; start > 1; start--) {
      const char *nl = static_cast<const char *>(memchr(p, '\n', end - p));
      const char *nul = static_cast<const char *>(memchr(p, '\0', (nl ? nl : end) - p));
      if (nul) {
        debug_log(DBG_file, "read_file: file contains '\\0': %s.\n", logged_text(*path).c_str());
        return std::nullopt;
      }
      if (!nl) {
        debug_log(DBG_file, "read_file: reached EOF searching for start: %s.\n", logged_text(*path).c_str());
        return std::nullopt;
      }
      p = nl + 1;
    }
    // The start line must exist: text past the last newline counts only when
    // something follows it.
    if (p == end) {
      debug_log(DBG_file, "read_file: reached EOF searching for start: %s.\n", logged_text(*path).c_str());
      return std::nullopt;
    }
  } else if (start < 0) {
    const char *q = end;
    if (q > data && q[-1] == '\n') q--;
    while (q > data) {
      q--;
      if (*q == '\0') {
        debug_log(DBG_file, "read_file: file contains '\\0': %s.\n", logged_text(*path).c_str());
        return std::nullopt;
      }
      if (*q == '\n' && ++start == 0) {
        p = q + 1;
        break;
      }
    }
  }

  const char *stop = end;
  if (lines > 0) {
    const char *q = p;
    for (LPC_INT k = 0; k < lines && q < end; k++) {
      const char *nl = static_cast<const char *>(memchr(q, '\n', end - q));
      q = nl ? nl + 1 : end;
    }
    stop = q;
  }
  if (static_cast<size_t>(stop - p) > max_size) stop = p + max_size;
  const char *nul = static_cast<const char *>(memchr(p, '\0', stop - p));
  if (nul) stop = nul;

  std::string text;
  if (memchr(p, '\r', stop - p)) {
    text.reserve(stop - p);
    for (const char *q = p; q < stop; q++) {
      if (*q == '\r' && q + 1 < stop && q[1] == '\n') continue;
      text.push_back(*q);
    }
  } else {
    text.assign(p, stop);
  }
  // Cut to "maximum string length" only once repaired (lpc_text): a
  // sequence cut short before the bound still gives its U+FFFD.
  return text;
}

// Bytes of a file range, or nullopt; see read_bytes.
std::optional<std::string> read_file_bytes(const char *file, LPC_INT start, LPC_INT len) {
  if (len < 0) return std::nullopt;
  auto path = checked_path(file, "read_bytes", 0);
  if (!path) return std::nullopt;
  file_guard f{fopen_regular_file(path->c_str(), "rb")};
  if (!f.fp) return std::nullopt;
  struct stat st;
  if (fstat(fileno(f.fp), &st) == -1) {
    debug_message("read_bytes: could not stat /%s: %s\n", logged_text(*path).c_str(), strerror(errno));
    return std::nullopt;
  }
  LPC_INT size = st.st_size;
  if (len == 0) len = size;
  if (len > CONFIG_INT(CFG_MAX_BYTE_TRANSFER)) {
    f.close();
    error("Transfer exceeded maximum allowed number of bytes.\n");
  }
  if (start < 0) start += size;
  if (start < 0 || start >= size || fseeko(f.fp, start, SEEK_SET) != 0) return std::nullopt;
  LPC_INT n = len < size - start ? len : size - start;
  std::string out(static_cast<size_t>(n), '\0');
  size_t got = fread(&out[0], 1, out.size(), f.fp);
  if (got == 0) return std::nullopt;
  out.resize(got);
  return out;
}

// Writes bytes into a file at start (negative: from the end); 1 or 0.  Bytes
// that cover the whole old text (or make a new file) replace it as
// write_file does; bytes inside a file are written there in place, with
// room for the part past the old end taken first, so that a full disk
// leaves the file as it was.
int write_file_bytes(const char *file, LPC_INT start, const void *bytes, size_t len) {
  auto path = checked_path(file, "write_bytes", 1);
  if (!path || len > static_cast<size_t>(CONFIG_INT(CFG_MAX_BYTE_TRANSFER))) return 0;
  struct stat st;
  bool exists = stat(path->c_str(), &st) == 0;
  LPC_INT size = exists ? st.st_size : 0;
  LPC_INT at = start < 0 ? start + size : start;
  int err = 0;
  if (at == 0 && static_cast<LPC_INT>(len) >= size) {
    file_replace_t out;
    if (out.open(path->c_str()))
      err = out.write_whole(bytes, len);
    else if (errno == ENOSPC || errno == EDQUOT)
      err = errno;  // no inode or quota for a new file: a failed write
    else
      return 0;
  } else {
    file_rewrite_t out;
    if (!out.open(path->c_str())) return 0;
    size = out.old_size();
    if (start < 0) start += size;
    if (start < 0 || start > size) return 0;
    out.seek(start);
    err = out.write_whole(bytes, len, std::max<off_t>(size, start + static_cast<off_t>(len)));
  }
  if (err) {
    debug_message("write_bytes: writing /%s failed: %s\n", logged_text(*path).c_str(), strerror(err));
    return 0;
  }
  return len > 0;
}

// The bytes that write_bytes and write_buffer take from their third
// argument: a string, a buffer, or a nonzero int as 4 bytes, most
// significant first.
struct source_bytes {
  const void *p;
  size_t n;
  unsigned char word[4];
};

source_bytes bytes_of(svalue_t *v, int instr) {
  source_bytes s{nullptr, 0, {0, 0, 0, 0}};
  switch (v->type) {
    case T_STRING:
      s.p = v->u.string;
      s.n = svalue_strlen(v);
      break;
    case T_BUFFER:
      s.p = v->u.buf->item;
      s.n = v->u.buf->size;
      break;
    case T_NUMBER: {
      if (v->u.number == 0 && instr == EFUN_write_bytes) bad_arg(3, instr);
      auto w = static_cast<uint32_t>(v->u.number);
      s.word[0] = static_cast<unsigned char>(w >> 24);
      s.word[1] = static_cast<unsigned char>(w >> 16);
      s.word[2] = static_cast<unsigned char>(w >> 8);
      s.word[3] = static_cast<unsigned char>(w);
      s.p = s.word;
      s.n = 4;
      break;
    }
    default:
      bad_argument(v, T_STRING | T_NUMBER | T_BUFFER, 3, instr);
  }
  return s;
}

LPC_INT optional_int(svalue_t *base, int index) {
  return st_num_arg > index && base[index].type == T_NUMBER ? base[index].u.number : 0;
}

}  // namespace

void f_read_file() {
  int num_arg = st_num_arg;
  svalue_t *base = sp - num_arg + 1;
  auto text = read_file_text(c_string_arg(&base[0], 1, "read_file"), optional_int(base, 1), optional_int(base, 2));
  pop_n_elems(num_arg);
  if (!text) {
    push_number(0);
    return;
  }
  push_malloced_string(lpc_text(text->data(), text->size()));
}

void f_write_file() {
  svalue_t *base = sp - 2;
  LPC_INT flags = base[2].u.number;
  auto path = checked_path(c_string_arg(&base[0], 1, "write_file"), "write_file", 1);
  int result = 0;
  if (path) {
    bool append = !(flags & 1);
    // The old text stays until the new text is all in (a failed append
    // takes back its own bytes).
    file_append_t appender;
    file_replace_t replacer;
    file_writer_t &out = append ? static_cast<file_writer_t &>(appender) : replacer;
    int err = 0;
    if (!out.open(path->c_str())) {
      // A volume without a free inode or quota for a new file, or whose
      // disk refuses the new file's write-out: a failed write, as one that
      // ran out of room or failed later.
      if (errno != ENOSPC && errno != EDQUOT && errno != EIO)
        error("Wrong permissions for opening file /%s for %s.\n\"%s\"\n", path->c_str(),
              append ? "append" : "overwrite", strerror(errno));
      err = errno;
    } else {
      const char *text = base[1].u.string;
      err = write_text(&out, text, strlen(text), flags & 2);
    }
    if (err)
      debug_message("write_file: writing /%s failed: %s\n", logged_text(*path).c_str(), strerror(err));
    result = !err;
  }
  pop_3_elems();
  push_number(result);
}

void f_read_bytes() {
  int num_arg = st_num_arg;
  svalue_t *base = sp - num_arg + 1;
  auto bytes = read_file_bytes(c_string_arg(&base[0], 1, "read_bytes"), optional_int(base, 1), optional_int(base, 2));
  pop_n_elems(num_arg);
  if (!bytes) {
    push_number(0);
    return;
  }
  push_malloced_string(lpc_text(bytes->data(), bytes->size()));
}

void f_write_bytes() {
  svalue_t *base = sp - 2;
  source_bytes src = bytes_of(&base[2], EFUN_write_bytes);
  int result = write_file_bytes(c_string_arg(&base[0], 1, "write_bytes"), base[1].u.number, src.p, src.n);
  pop_3_elems();
  push_number(result);
}

void f_read_buffer() {
  int num_arg = st_num_arg;
  svalue_t *base = sp - num_arg + 1;
  LPC_INT start = optional_int(base, 1), len = optional_int(base, 2);
  if (base[0].type == T_STRING) {
    auto bytes = read_file_bytes(c_string_arg(&base[0], 1, "read_buffer"), start, len);
    pop_n_elems(num_arg);
    if (!bytes) {
      push_number(0);
      return;
    }
    buffer_t *b = copy_to_buffer(bytes->data(), bytes->size());
    put_buffer(++sp, b);
    return;
  }
  buffer_t *b = base[0].u.buf;
  LPC_INT size = b->size;
  if (start < 0) start += size;
  char *text = nullptr;
  if (start >= 0 && len >= 0 && start < size && size > 0) {
    LPC_INT n = len == 0 || len > size - start ? size - start : len;
    // A buffer holds any bytes (a file's, a blob's, a peer's).
    text = lpc_text(reinterpret_cast<const char *>(b->item) + start, static_cast<size_t>(n));
  }
  pop_n_elems(num_arg);
  if (text)
    push_malloced_string(text);
  else
    push_number(0);
}

void f_write_buffer() {
  svalue_t *base = sp - 2;
  source_bytes src = bytes_of(&base[2], EFUN_write_buffer);
  LPC_INT start = base[1].u.number;
  int result = 0;
  if (base[0].type == T_STRING) {
    result = write_file_bytes(c_string_arg(&base[0], 1, "write_buffer"), start, src.p, src.n);
  } else {
    buffer_t *b = base[0].u.buf;
    LPC_INT size = b->size;
    if (start < 0) start += size;
    if (range_within(start, static_cast<LPC_INT>(src.n), size)) {
      if (src.n) memmove(b->item + start, src.p, src.n);
      result = 1;
    }
  }
  pop_3_elems();
  push_number(result);
}
