// The efuns save_variable and restore_variable: one value to its saved text
// and back.
#include <cstring>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/saved_value.h"
#include "vm/internal/simulate.h"

namespace {

// Bits are tested in this order, so a text wrong in several ways gets one
// stable message.
const struct {
  int bit;
  const char *message;
} restore_errors[] = {
    {RESTORE_BAD_VALUE, "restore_object(): Illegal general format.\n"},
    {RESTORE_BAD_NUMBER, "restore_object(): Illegal numeric format.\n"},
    {RESTORE_BAD_ARRAY, "restore_object(): Illegal array format.\n"},
    {RESTORE_BAD_MAPPING, "restore_object(): Illegal mapping format.\n"},
    {RESTORE_BAD_STRING, "restore_object(): Illegal string format.\n"},
    {RESTORE_BAD_UTF8, "restore_object(): string is not valid utf8.\n"},
    {RESTORE_BAD_CLASS, "restore_object(): Illegal class format.\n"},
};

// The reader rewrites its text, so it gets a private copy; released however
// the read ends.
struct TextCopy {
  char *text;
  ~TextCopy() { free_malloc_string(text); }
};

}  // namespace

void f_save_variable() {
  std::string saved;
  // The bound stops the text as it grows: a small value whose containers
  // are shared can stand for a text of any length.
  if (!save_svalue(sp, saved, static_cast<size_t>(CONFIG_INT(CFG_MAX_STRING_LENGTH))))
    error("save_variable: the saved text would exceed the maximum string length.\n");
  char *text = new_string(static_cast<uint32_t>(saved.size()));
  memcpy(text, saved.c_str(), saved.size() + 1);
  free_svalue(sp, "f_save_variable");
  put_malloced_string(sp, text);
}

void f_restore_variable() {
  TextCopy copy{new_counted_string(sp->u.string, svalue_strlen(sp))};
  svalue_t value = const0;
  int err = restore_svalue(copy.text, &value);
  if (err) {
    for (const auto &e : restore_errors)
      if (err & e.bit) error("%s", e.message);
  }
  free_svalue(sp, "f_restore_variable");
  *sp = value;
}
