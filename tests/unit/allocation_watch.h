// What a piece of code allocates, seen through the address sanitizer's
// allocation hooks: the tests that bound a compile's or a merge's memory
// share it.  Without the sanitizer nothing is counted (HAVE_MALLOC_HOOKS is
// not defined) and every figure is 0.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                          void (*free_hook)(const volatile void *));
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define HAVE_MALLOC_HOOKS 1
#endif

struct allocation_watch_t {
  size_t largest = 0;    // the largest single allocation
  size_t grew = 0;       // the most bytes held at once over what was held before
  size_t allocated = 0;  // the bytes of every allocation added up
};

namespace allocation_watch_internal {
inline bool watching;
inline size_t held_before;
inline allocation_watch_t seen;

#if HAVE_MALLOC_HOOKS
inline void on_malloc(const volatile void *, size_t size) {
  if (!watching) return;
  seen.allocated += size;
  if (size > seen.largest) seen.largest = size;
  const size_t held = __sanitizer_get_current_allocated_bytes();
  if (held > held_before && held - held_before > seen.grew) seen.grew = held - held_before;
}
inline void on_free(const volatile void *) {}
#endif
}  // namespace allocation_watch_internal

// Runs f and answers what it allocated.  The hooks are installed once, at
// the first watch.
template <typename F>
allocation_watch_t watch_allocations(F &&f) {
  namespace w = allocation_watch_internal;
#if HAVE_MALLOC_HOOKS
  static const int installed = __sanitizer_install_malloc_and_free_hooks(w::on_malloc, w::on_free);
  if (!installed) {
    // The sanitizer keeps a few hook pairs only: without ours nothing would
    // be counted and every bound would hold.
    std::fputs("allocation_watch: the allocation hooks could not be installed\n", stderr);
    std::abort();
  }
  w::held_before = __sanitizer_get_current_allocated_bytes();
#endif
  w::seen = {};
  w::watching = true;
  f();
  w::watching = false;
  return w::seen;
}
