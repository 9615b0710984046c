// The unit tests' moves and links, steered as move_hooks.h says.
#include "move_hooks.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

move_hook_t *move_hook = nullptr;
bool refusing_no_replace = false;
bool refusing_links = false;

namespace {

// Runs call, with the hook's steps around it where it moves to the
// hook's target.
template <typename Call>
int hooked(const char *to, Call call) {
  move_hook_t *hook = move_hook;
  if (hook && hook->target == to) {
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
  return hooked(to, [&] { return static_cast<int>(syscall(SYS_renameat2, from_dir, from, to_dir, to, flags)); });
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
  return hooked(to, [&] { return static_cast<int>(syscall(SYS_linkat, from_dir, from, to_dir, to, flags)); });
}
