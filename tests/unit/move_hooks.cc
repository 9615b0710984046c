// The unit tests' moves and links, steered as move_hooks.h says.
#include "move_hooks.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

move_hook_t *move_hook = nullptr;
bool refusing_no_replace = false;
bool refusing_links = false;

namespace {

// Whether to, taken from to_dir, is the hook's target: its whole name, or
// its last part taken from a directory open on it.
bool is_target(const move_hook_t &hook, int to_dir, const char *to) {
  if (hook.target == to) return true;
  const size_t n = strlen(to);
  return to_dir != AT_FDCWD && !strchr(to, '/') && hook.target.size() > n &&
         hook.target.compare(hook.target.size() - n - 1, n + 1, "/" + std::string(to)) == 0;
}

// Runs call, with the hook's steps around it where it moves to the
// hook's target.
template <typename Call>
int hooked(int to_dir, const char *to, Call call) {
  move_hook_t *hook = move_hook;
  if (hook && is_target(*hook, to_dir, to)) {
    move_hook = nullptr;
    hook->before();
  } else {
    hook = nullptr;
  }
  int r = call();
  if (hook) {
    int err = errno;
    hook->after();
    errno = err;
  }
  return r;
}

int hooked_move(int from_dir, const char *from, int to_dir, const char *to, unsigned flags) {
  if (refusing_no_replace && (flags & RENAME_NOREPLACE)) {
    errno = EINVAL;
    return -1;
  }
  return hooked(to_dir, to, [&] { return static_cast<int>(syscall(SYS_renameat2, from_dir, from, to_dir, to, flags)); });
}

}  // namespace

extern "C" int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags) noexcept {
  return hooked_move(from_dir, from, to_dir, to, flags);
}
extern "C" int renameat(int from_dir, const char *from, int to_dir, const char *to) noexcept {
  return hooked_move(from_dir, from, to_dir, to, 0);
}
extern "C" int rename(const char *from, const char *to) noexcept {
  return hooked_move(AT_FDCWD, from, AT_FDCWD, to, 0);
}
extern "C" int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) noexcept {
  if (refusing_links && !(flags & AT_EMPTY_PATH)) {
    errno = EPERM;
    return -1;
  }
  return hooked(to_dir, to, [&] { return static_cast<int>(syscall(SYS_linkat, from_dir, from, to_dir, to, flags)); });
}
