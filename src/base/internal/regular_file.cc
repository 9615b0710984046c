// Non-blocking opens that keep only regular files.
#include "base/internal/regular_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "base/internal/interrupted_call.h"
#include "base/internal/rename_order.h"

namespace {

// The hidden files (hide_from_opens).  Opens look at the list only while
// it has entries, which is never on file systems with unnamed files.
std::mutex hidden_lock;
std::vector<std::pair<dev_t, ino_t>> hidden_files;
std::atomic<size_t> hidden_count{0};
// Files being made to be hidden (making_hidden_file_t).
std::atomic<int> hidden_in_making{0};
// Counts the files shown again.  An open that walked a hidden file's name
// before the file took another name and was shown finds the file shown;
// it sees this move and looks whether its name still names the file.
std::atomic<uint64_t> shown_count{0};

}  // namespace

making_hidden_file_t::making_hidden_file_t() { hidden_in_making.fetch_add(1); }
making_hidden_file_t::~making_hidden_file_t() { hidden_in_making.fetch_sub(1); }

bool hidden_from_opens(const struct stat &st) {
  // Read before the list: a maker that is done has put its file on the
  // list first.
  if (S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0 && hidden_in_making.load() > 0) return true;
  if (hidden_count.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> hold(hidden_lock);
  return std::find(hidden_files.begin(), hidden_files.end(), std::make_pair(st.st_dev, st.st_ino)) !=
         hidden_files.end();
}

void hide_from_opens(dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> hold(hidden_lock);
  hidden_files.emplace_back(dev, ino);
  hidden_count.store(hidden_files.size(), std::memory_order_release);
}

void show_to_opens(dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> hold(hidden_lock);
  auto at = std::find(hidden_files.begin(), hidden_files.end(), std::make_pair(dev, ino));
  if (at != hidden_files.end()) hidden_files.erase(at);
  shown_count.fetch_add(1);
  hidden_count.store(hidden_files.size(), std::memory_order_release);
}

namespace {

// Why a name with status st is not opened for LPC code: EISDIR, ENXIO for
// anything else that is no regular file, EACCES for a hidden one; 0 when
// it may be.
int refusal(const struct stat &st) {
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  return hidden_from_opens(st) ? EACCES : 0;
}

}  // namespace

namespace {

// An ASCII capital in small case; any other unit as it is.
constexpr int small_case(int c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; }

// Whether the n units at s are all ASCII.
bool all_ascii(const UChar *s, int32_t n) {
  return std::all_of(s, s + n, [](UChar u) { return u < 0x80; });
}

// A name's last part read backwards a character at a time, as a volume
// that ignores case compares it, where the name is ASCII: letters in small
// case, any other byte as it is.  A byte past ASCII is noted, for the whole
// folding to read the name again.  -1 before the first byte.
struct ascii_folding_t {
  const char *base;
  size_t at;
  bool met_other = false;

  int prev() {
    if (at == 0) return -1;
    unsigned char c = static_cast<unsigned char>(base[--at]);
    if (c >= 0x80) met_other = true;
    return small_case(c);
  }
};

// The same for any name, folded as ext4's casefold and the like fold it:
// each character decomposed (NFD) and case folded in full, so one
// character may stand for several ASCII ones ('\u00DF' for "ss", '\uFB03'
// for "ffi", the Kelvin sign for 'k').  A character that folds to anything
// but ASCII reads as its capital where that is ASCII, as a volume that
// compares names in capitals (an SMB share) reads it: the dotless i
// ('\u0131') for 'i'.  What reads as neither, and bytes that are no UTF-8,
// read as 0x80, which no shape holds.  (The canonical order of combining
// marks moves no other character, so a character folded alone folds as in
// its name.)
struct unicode_folding_t {
  const char *base;
  size_t at;
  char folded[32];
  int left = 0;  // folded characters not read yet, the last one first

  int prev() {
    if (left == 0 && !fold_previous()) return -1;
    return static_cast<unsigned char>(folded[--left]);
  }

  bool fold_previous() {
    if (at == 0) return false;
    unsigned char last = static_cast<unsigned char>(base[at - 1]);
    if (last < 0x80) {
      at--;
      folded[left++] = static_cast<char>(small_case(last));
      return true;
    }
    // A character is at most four bytes.
    const size_t from = at > 4 ? at - 4 : 0;
    const auto *window = reinterpret_cast<const uint8_t *>(base + from);
    int32_t end = static_cast<int32_t>(at - from);
    UChar32 c;
    U8_PREV(window, 0, end, c);
    at = from + static_cast<size_t>(end);
    UChar one[2], decomposed[16], fold[48];
    int32_t units = 0, n = 0;
    UErrorCode err = U_ZERO_ERROR;
    if (c >= 0) {
      U16_APPEND_UNSAFE(one, units, c);
      const UNormalizer2 *nfd = unorm2_getNFDInstance(&err);
      n = unorm2_normalize(nfd, one, units, decomposed, std::size(decomposed), &err);
      n = u_strFoldCase(fold, std::size(fold), decomposed, n, U_FOLD_CASE_DEFAULT, &err);
      if (U_SUCCESS(err) && !all_ascii(fold, n)) {
        UErrorCode upper_err = U_ZERO_ERROR;
        UChar upper[8];
        int32_t m = u_strToUpper(upper, std::size(upper), one, units, "", &upper_err);
        if (U_SUCCESS(upper_err) && all_ascii(upper, m)) {
          for (n = 0; n < m; n++) fold[n] = static_cast<UChar>(small_case(upper[n]));
        }
      }
    }
    if (c < 0 || U_FAILURE(err) || n <= 0 || n > static_cast<int32_t>(std::size(folded))) {
      folded[left++] = static_cast<char>(0x80);
      return true;
    }
    for (int32_t i = 0; i < n; i++) folded[left++] = static_cast<char>(fold[i] < 0x80 ? fold[i] : 0x80);
    return true;
  }
};

// Whether c (folded) may be one of a temporary's letters.
bool temporary_letter(int c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Whether the name that name reads (backwards, folded) is a temporary's:
// "<name>.tmp.<digits>.<12 letters>", dots and spaces after it dropped as
// some volumes drop them.  *pid, when given, gets the digits' number.
template <class folding_t>
bool has_temporary_shape(folding_t &name, long *pid) {
  int c = name.prev();
  while (c == '.' || c == ' ') c = name.prev();
  for (int i = 0; i < 12; i++, c = name.prev())
    if (!temporary_letter(c)) return false;
  if (c != '.') return false;
  long number = 0, scale = 1;
  int digits = 0;
  for (c = name.prev(); c >= '0' && c <= '9'; c = name.prev(), digits++)
    if (digits < 11) {
      number += (c - '0') * scale;
      scale *= 10;
    }
  if (digits == 0 || c != '.') return false;
  for (char want : {'p', 'm', 't', '.'})
    if (name.prev() != want) return false;
  if (name.prev() == -1) return false;  // (a name before it)
  if (pid) *pid = digits > 10 || number > INT_MAX ? -1 : number;
  return true;
}

// openat, where a file it makes is written out before its name can reach
// the disk, where the volume needs that (made_then_written_out): a failed
// write-out fails the open, and the file made goes again.  An existing
// file is opened as it is.  Only a file this call made is taken back: the
// making is exclusive, and a name taken meanwhile, or a link to a missing
// file (made through the link, whose name stays), is opened as an ordinary
// open would.
int open_or_make(int dir, const char *path, int flags, mode_t mode) {
  if (!(flags & O_CREAT)) return openat(dir, path, flags, mode);
  if (!(flags & O_EXCL)) {
    int fd = openat(dir, path, flags & ~O_CREAT, mode);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  int fd = made_then_written_out(dir, path, [&] { return openat(dir, path, flags | O_EXCL, mode); });
  if (fd >= 0 || errno != EEXIST || (flags & O_EXCL)) return fd;
  fd = openat(dir, path, flags & ~O_CREAT, mode);
  if (fd >= 0 || errno != ENOENT) return fd;
  return made_then_written_out(dir, nullptr, [&] { return openat(dir, path, flags, mode); });
}

}  // namespace

// Whether path's last part is "<name>.tmp.<digits>.<12 letters>", the
// shape of a replacement's temporary, from whatever process, in whatever
// spelling a volume that folds names takes for it: on such a volume every
// spelling reaches the same file.  Read from the end; a name of ASCII is
// folded byte by byte, any other again through the whole folding.
bool names_a_temporary(const char *path, long *pid) {
  const char *base = strrchr(path, '/');
  base = base ? base + 1 : path;
  const size_t len = strlen(base);
  ascii_folding_t ascii{base, len};
  if (has_temporary_shape(ascii, pid)) return true;
  if (!ascii.met_other) return false;
  unicode_folding_t full{base, len};
  return has_temporary_shape(full, pid);
}

int open_regular_file(const char *path, int flags, mode_t mode) {
  return open_regular_file_at(AT_FDCWD, path, flags, mode);
}

int open_regular_file_at(int dir, const char *path, int flags, mode_t mode) {
  // O_NONBLOCK makes the open itself return at once for a FIFO (a reader
  // gets a descriptor, a writer without a reader ENXIO); O_NOCTTY keeps a
  // terminal from becoming the server's controlling one.
  if (names_a_temporary(path)) {
    errno = EACCES;
    return -1;
  }
  uint64_t shown = shown_count.load();
  int fd = open_or_make(dir, path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st, named;
  int err = 0;
  if (fstat(fd, &st) == -1) {
    err = errno;
  } else if ((err = refusal(st)) == 0 && shown_count.load() != shown &&
             (fstatat(dir, path, &named, (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0) != 0 ||
              named.st_dev != st.st_dev || named.st_ino != st.st_ino)) {
    // A file shown meanwhile may be a replacement's temporary reached by
    // its old name, which now names nothing or another file.
    err = EACCES;
  } else if (!err && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == -1) {
    err = errno;
  }
  if (err) {
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int open_same_file(const char *path, int flags, dev_t dev, ino_t ino) {
  if (names_a_temporary(path)) {
    errno = EACCES;
    return -1;
  }
  // The name is taken hold of without opening what it holds (O_PATH: no
  // FIFO or device is woken, no overlay copies the file up), the file held
  // is compared, and only then opened, through the hold.
  fd_closer_t held{openat(AT_FDCWD, path, O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW))};
  struct stat st;
  if (held.fd < 0 || fstat(held.fd, &st) != 0) return -1;
  int err = S_ISLNK(st.st_mode) ? ELOOP : st.st_dev != dev || st.st_ino != ino ? ESTALE : refusal(st);
  if (err) {
    errno = err;
    return -1;
  }
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", held.fd);
  int fd = openat(AT_FDCWD, proc, (flags & ~O_NOFOLLOW) | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  // No /proc: the name again, and the file it then reaches compared.
  fd = open_regular_file(path, flags);
  if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != dev || st.st_ino != ino)) {
    close(fd);
    errno = ESTALE;
    fd = -1;
  }
  return fd;
}

bool writable_regular_file(const char *path, struct stat *st, bool follow) {
  if (names_a_temporary(path)) {
    errno = EACCES;
    return false;
  }
  if (fstatat(AT_FDCWD, path, st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (int err = S_ISLNK(st->st_mode) ? ELOOP : refusal(*st)) {
    errno = err;
    return false;
  }
  // The effective ids, as an open uses: the kernel's own check of writing
  // (mode, ACLs, a read-only mount, an immutable file), without an open
  // and its close.
  return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

int open_regular_file_mode(const char *path, const char *mode) {
  int flags;
  bool update = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      flags = update ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return -1;
  }
  return open_regular_file(path, flags);
}

FILE *fopen_regular_file(const char *path, const char *mode) {
  int fd = open_regular_file_mode(path, mode);
  if (fd < 0) return nullptr;
  // fdopen takes the same mode letters; 'e' is already in force.
  char plain[4];
  size_t n = 0;
  for (const char *p = mode; *p && n + 1 < sizeof plain; p++)
    if (*p != 'e') plain[n++] = *p;
  plain[n] = '\0';
  FILE *f = fdopen(fd, plain);
  if (!f) {
    int err = errno;
    close(fd);
    errno = err;
  }
  return f;
}

const char *open_failure_text(int err) {
  return err == ENXIO ? "not a regular file" : std::strerror(err);
}

fd_closer_t::~fd_closer_t() {
  if (fd >= 0) close(fd);
}

std::optional<std::string> read_file_line(const char *path, int line, size_t max_chars,
                                          void (*check)()) {
  if (line < 1) return std::nullopt;
  fd_closer_t in{open_regular_file(path, O_RDONLY)};
  struct stat st;
  if (in.fd < 0 || fstat(in.fd, &st) != 0) return std::nullopt;
  off_t left = st.st_size;
  std::string text;
  int at = 1;
  bool on_line = false;  // a byte of the wanted line was read
  char block[65536];
  interrupted_calls_t interrupted;
  while (left > 0) {
    if (check) check();
    ssize_t got = read(in.fd, block, static_cast<size_t>(std::min<off_t>(left, sizeof block)));
    if (interrupted.again(got)) continue;
    if (got <= 0) break;
    left -= got;
    for (ssize_t i = 0; i < got; i++) {
      if (at == line) on_line = true;
      if (block[i] == '\n') {
        if (at == line) return text;
        at++;
      } else if (at == line && text.size() < max_chars) {
        text.push_back(block[i]);
      }
    }
  }
  // The last line may lack its newline.
  if (on_line) return text;
  return std::nullopt;
}
