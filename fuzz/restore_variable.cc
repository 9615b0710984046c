// Fuzz target: one input is a saved-value text as restore_variable reads it.
// A text that restores is saved again, and that text must restore and save
// to itself: what the driver writes it must read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fuzz_support.h"
#include "vm/internal/base/saved_value.h"

namespace {

// The value's saved text; false when saving refused it (too deep).
bool save_text(svalue_t *v, std::string *text) {
  return fuzz_protected([&] {
    save_svalue_depth = 0;
    int size = svalue_save_size(v);
    std::string buf(static_cast<size_t>(size), '\0');
    char *w = buf.data();
    save_svalue(v, &w);
    buf.resize(static_cast<size_t>(w - buf.data()));
    *text = std::move(buf);
  });
}

// Restores text into *v: false on a format error or a raised size limit.
bool restore_text(const std::string &text, svalue_t *v) {
  std::string copy = text;  // restore_svalue rewrites its input
  int err = 0;
  bool ok = fuzz_protected([&] { err = restore_svalue(copy.data(), v); });
  return ok && err == 0;
}

[[noreturn]] void mismatch(const char *what, const std::string &a, const std::string &b) {
  std::fprintf(stderr, "round trip %s:\n  first:  %s\n  second: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    fuzz_runtime_init();
    CONFIG_INT(CFG_MUDLIB_ERROR_HANDLER) = 0;
    return true;
  }();
  (void)ready;
  svalue_t first = const0;
  if (!restore_text(std::string(reinterpret_cast<const char *>(data), size), &first)) return 0;
  std::string saved;
  bool savable = save_text(&first, &saved);
  free_svalue(&first, "fuzz");
  if (!savable) return 0;
  svalue_t second = const0;
  if (!restore_text(saved, &second)) mismatch("does not restore", saved, "");
  std::string again;
  if (!save_text(&second, &again)) mismatch("does not save again", saved, "");
  free_svalue(&second, "fuzz");
  if (again != saved) mismatch("changed the text", saved, again);
  return 0;
}
