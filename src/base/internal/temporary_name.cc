// Names of a temporary's shape beside a file (temporary_name.h).
#include "base/internal/temporary_name.h"

#include <limits.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/internal/leftover_sweep.h"

namespace {

// Random letters after "<name>.tmp.<pid>." in a temporary's name, before
// the letters that check it (leftover_sweep.h): 2^48 names, which nobody
// guesses while the name exists.
constexpr size_t RANDOM_LETTERS = TEMPORARY_LETTERS_IN_NAME - CHECK_LETTERS;
static_assert(RANDOM_LETTERS % 4 == 0, "random letters come four from three bytes");

// Bytes from the system's random source, drawn a block at a time for the
// thread that uses them: as unpredictable as a draw per name, at one
// system call per few dozen names.
constexpr size_t RANDOM_POOL = 504;
struct random_pool_t {
  unsigned char bytes[RANDOM_POOL];
  size_t used;  // bytes already given out
};
thread_local random_pool_t random_pool{{}, RANDOM_POOL};

// This process's number and the ".tmp.<number>." that its temporaries'
// names carry, taken again by a child after a fork, whose thread also
// draws fresh random bytes rather than the parent's.
struct own_process_t {
  pid_t pid;
  char tag[32];
  size_t tag_len;

  own_process_t() { take(); }
  void take() {
    pid = getpid();
    char *end = tag + sizeof tag;
    *--end = '.';
    for (auto n = static_cast<unsigned>(pid); n > 0; n /= 10) *--end = static_cast<char>('0' + n % 10);
    end -= 5;
    memcpy(end, ".tmp.", 5);
    tag_len = static_cast<size_t>(tag + sizeof tag - end);
    memmove(tag, end, tag_len);
  }
};
own_process_t own_process;
const int fork_handler = pthread_atfork(nullptr, nullptr, [] {
  own_process.take();
  random_pool.used = RANDOM_POOL;
});

// n random bytes (n at most a block), which stay until the thread's next
// call.
const unsigned char *random_bytes(size_t n) {
  random_pool_t &pool = random_pool;
  if (RANDOM_POOL - pool.used < n) {
    ssize_t got;
    do {
      got = getrandom(pool.bytes, sizeof pool.bytes, 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof pool.bytes)) {
      std::random_device device;  // a kernel without getrandom
      for (unsigned char &b : pool.bytes) b = static_cast<unsigned char>(device());
    }
    pool.used = 0;
  }
  pool.used += n;
  return pool.bytes + pool.used - n;
}

// Writes RANDOM_LETTERS letters, digits, '-' or '_' from the system's
// random source, which nothing that sees earlier names can predict, at out.
void random_letters(char *out) {
  const char *letters = TEMPORARY_LETTERS;
  const size_t n = RANDOM_LETTERS * 3 / 4;
  const unsigned char *bytes = random_bytes(n);
  // Four letters of six bits from each three bytes.
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    *out++ = letters[v >> 18];
    *out++ = letters[v >> 12 & 63];
    *out++ = letters[v >> 6 & 63];
    *out++ = letters[v & 63];
  }
}

// The check letters each turned to the next one, which marks a parked
// entry's name: the check never holds for it.
void turn_check_letters(char *check) {
  for (size_t i = 0; i < CHECK_LETTERS; i++)
    check[i] = TEMPORARY_LETTERS[(strchr(TEMPORARY_LETTERS, check[i]) - TEMPORARY_LETTERS + 1) % 64];
}

// "<prefix>.tmp.<pid>.<12 letters>" at out (PATH_MAX bytes), where prefix
// is the first n bytes of text: the last letters check the rest where
// checked, and are turned otherwise.  The check tells a later sweep that
// this server made the name; whether its maker still runs is told by the
// maker's lock (name_lock.h), not by the number.
bool shaped_name(const char *text, size_t n, bool checked, char *out) {
  const size_t tag = own_process.tag_len;
  if (n + tag + TEMPORARY_LETTERS_IN_NAME >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(out, text, n);
  memcpy(out + n, own_process.tag, tag);
  char *letters = out + n + tag;
  random_letters(letters);
  char *check = letters + RANDOM_LETTERS;
  write_check_letters(own_process.pid, letters, check);
  if (!checked) turn_check_letters(check);
  letters[TEMPORARY_LETTERS_IN_NAME] = '\0';
  return true;
}

}  // namespace

bool temporary_name(std::string_view name, char *out) { return shaped_name(name.data(), name.size(), true, out); }

bool aside_name(std::string_view name, char *out) {
  const size_t slash = name.rfind('/');
  const size_t dir = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t most = NAME_MAX - own_process.tag_len - TEMPORARY_LETTERS_IN_NAME;
  const size_t base = std::min(name.size() - dir, most);
  if (base == 0) {  // (a directory's name: nothing is made at it)
    errno = EINVAL;
    return false;
  }
  return shaped_name(name.data(), dir + base, false, out);
}

shaped_name_t kind_of_shaped_name(const char *last_part, long pid) {
  const size_t n = strlen(last_part);
  if (n <= TEMPORARY_LETTERS_IN_NAME || last_part[n - TEMPORARY_LETTERS_IN_NAME - 1] != '.' ||
      strspn(last_part + n - TEMPORARY_LETTERS_IN_NAME, TEMPORARY_LETTERS) != TEMPORARY_LETTERS_IN_NAME)
    return shaped_name_t::OTHER;
  char check[CHECK_LETTERS];
  write_check_letters(pid, last_part + n - TEMPORARY_LETTERS_IN_NAME, check);
  const char *ends = last_part + n - CHECK_LETTERS;
  if (memcmp(check, ends, CHECK_LETTERS) == 0) return shaped_name_t::CHECKED;
  turn_check_letters(check);
  return memcmp(check, ends, CHECK_LETTERS) == 0 ? shaped_name_t::PARKED : shaped_name_t::OTHER;
}

bool made_from(const char *last_part, shaped_name_t kind, std::string *name) {
  // "<name>.tmp.<pid>.<12 letters>": the name ends before the third dot
  // from the end.
  const size_t n = strlen(last_part);
  const char *end = last_part + n;
  for (int dots = 0; dots < 3 && end > last_part;)
    if (*--end == '.') dots++;
  name->assign(last_part, static_cast<size_t>(end - last_part));
  return !name->empty() && !(kind == shaped_name_t::PARKED && n >= NAME_MAX);
}
