#include "base/internal/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

#include "base/internal/file_rewrite.h"
#include "base/internal/rc.h"
#include "base/internal/regular_file.h"

int debug_level = 0;

const debug_t levels[NUM_DEBUG_LEVELS] = {
    {"call_out", 0x1},    {"d_flag", 0x4},        {"connections", 0x8},
    {"mapping", 0x10},    {"sockets", 0x20},      {"comp_func_tab", 0x40},
    {"LPC", 0x80},        {"LPC_line", 0x100},    {"event", 0x200},
    {"dns", 0x400},       {"file", 0x800},        {"add_action", 0x1000},
    {"telnet", 0x2000},   {"websocket", 0x4000},  {"external_start", 0x8000},
};

namespace {

// The open debug log, and what it must be to keep taking lines: the file
// that its name, taken from the directory the process started in, reaches.
struct debug_log_file_t {
  int fd = -1;
  int start_dir = -1;  // the start directory, held open: the process moves to the mudlib
  std::string path;    // relative to start_dir
  dev_t dev = 0;
  ino_t ino = 0;
};
debug_log_file_t debug_log_file;
// Messages issued before the log opens, in order.  Kept only until start-up
// has tried to open the log; after that nothing more is held.
std::deque<std::string> pending_messages;
bool keep_pending = true;
// Trace writer threads log too; one message must reach each stream whole.
std::mutex log_mutex;

void write_all(FILE *fp, const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), fp);
  std::fflush(fp);
}

// A failed write is dropped: logging never fails.
void write_all(int fd, const std::string &text) {
  bool ignored = ::write_all(fd, text.data(), text.size(), -1);
  (void)ignored;
}

// Takes fd (open for appending) as the log.
void install_log(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0) {
    debug_log_file.dev = st.st_dev;
    debug_log_file.ino = st.st_ino;
  }
  if (debug_log_file.fd >= 0) ::close(debug_log_file.fd);
  debug_log_file.fd = fd;
}

// LPC code may replace the log (a write_file, cp or rename onto it) or
// remove it, as worlds do to clear it; the lines after that belong in the
// file at the name, not in the one the server holds open, which nobody can
// read any more.  One status read per message finds out; when the name
// reaches another file, or none, the name is opened (created) afresh.  If
// that fails the old file keeps taking lines, and the next message tries
// again.  Called with log_mutex held.
void follow_log_name() {
  struct stat st;
  if (fstatat(debug_log_file.start_dir, debug_log_file.path.c_str(), &st, 0) == 0 &&
      st.st_dev == debug_log_file.dev && st.st_ino == debug_log_file.ino)
    return;
  int fd = open_regular_file_at(debug_log_file.start_dir, debug_log_file.path.c_str(),
                                O_WRONLY | O_CREAT | O_APPEND);
  if (fd >= 0) install_log(fd);
}

std::string vformat(const char *fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string big(static_cast<size_t>(n), '\0');
  std::vsnprintf(big.data(), big.size() + 1, fmt, ap);
  return big;
}

void emit(std::string text) {
  std::lock_guard<std::mutex> guard(log_mutex);
  write_all(stdout, text);
  if (debug_log_file.fd >= 0) {
    follow_log_name();
    write_all(debug_log_file.fd, text);
  } else if (keep_pending) {
    pending_messages.push_back(std::move(text));
  }
}

}  // namespace

unsigned int lookup_debug_level(const char *name) {
  for (const auto &level : levels) {
    if (std::strcmp(level.name, name) == 0) return level.bit;
  }
  return 0;
}

// Bytes of the character that starts at text[i]: a UTF-8 lead byte with its
// continuation bytes, anything else alone.
static size_t char_length(std::string_view text, size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  size_t n = 1;
  while (n < want && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) n++;
  return n;
}

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A control byte or DEL written as an escape: \n, \r, \t or \xHH.
std::string_view control_escape(unsigned char c, char (&buf)[5]) {
  if (c == '\n' || c == '\r' || c == '\t') {
    buf[0] = '\\';
    buf[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
    buf[2] = '\0';
  } else {
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
  }
  return buf;
}

}  // namespace

std::string logged_text(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    char escaped[5];
    std::string_view piece;
    size_t n = 1;
    if (c == '\\') {
      piece = "\\\\";
    } else if (is_control(c)) {
      piece = control_escape(c, escaped);
    } else {
      n = char_length(text, i);
      piece = text.substr(i, n);
    }
    if (out.size() + piece.size() > LOGGED_TEXT_MAX) break;
    out += piece;
    i += n;
  }
  if (i < text.size()) out += "...(+" + std::to_string(text.size() - i) + " bytes)";
  return out;
}

std::string logged_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    char escaped[5];
    if (c != '\t' && is_control(c)) {
      out += control_escape(c, escaped);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string logged_source_line(std::string_view line) {
  std::string out(line);
  for (char &ch : out) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && is_control(c)) ch = '?';
  }
  return out;
}

std::string logged_message(std::string_view text) {
  bool ends_line = !text.empty() && text.back() == '\n';
  if (ends_line) text.remove_suffix(1);
  std::string out = logged_text(text);
  if (ends_line) out += '\n';
  return out;
}

void debug_message(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  emit(std::move(text));
}

void debug_log_impl(const char *file, int line, const char *fmt, ...) {
  char when[64];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);

  char message[1024];  // longer messages are cut to 1023 characters
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  debug_message("[%s] %s:%d %s", when, file, line, message);
}

void reset_debug_message_fp() {
  const char *log_dir = config_str[CFG_LOG_DIR];
  const char *log_file = config_str[CFG_DEBUG_LOG_FILE];
  if (!log_dir || !*log_dir) {
    std::lock_guard<std::mutex> guard(log_mutex);
    pending_messages.clear();
    keep_pending = false;
    return;
  }

  char deb_buf[1024];
  if (log_file && *log_file) {
    std::snprintf(deb_buf, sizeof deb_buf, "%s/%s", log_dir, log_file);
  } else {
    std::snprintf(deb_buf, sizeof deb_buf, "%s/debug.log", log_dir);
  }
  // Always relative to the start directory, never to the filesystem root.
  const char *path = deb_buf;
  while (*path == '/') path++;

  // Appending keeps the lines that say why the last run ended, and lets a
  // shell started with a running world's configuration add its lines to the
  // live log instead of emptying it under the driver: every write then
  // lands at the current end of the file, whoever wrote last.  Only a
  // regular file is taken: a FIFO there would hold the start until some
  // reader came, and every later message until it read.
  int start_dir = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  int fd = start_dir < 0 ? -1 : open_regular_file_at(start_dir, path, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) {
    int err = errno;
    if (start_dir >= 0) ::close(start_dir);
    debug_message("Unable to open log file: \"%s\", error: \"%s\".\n", path,
                  open_failure_text(err));
    std::lock_guard<std::mutex> guard(log_mutex);
    pending_messages.clear();
    keep_pending = false;
    return;
  }
  {
    std::lock_guard<std::mutex> guard(log_mutex);
    if (debug_log_file.start_dir >= 0) ::close(debug_log_file.start_dir);
    debug_log_file.start_dir = start_dir;
    debug_log_file.path = path;
    install_log(fd);
    for (const auto &text : pending_messages) write_all(fd, text);
    pending_messages.clear();
    keep_pending = false;
  }
  // Reaches the file after everything held so far.
  debug_message("New Debug log location: \"%s\".\n", path);
}
