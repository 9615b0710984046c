// Efuns that touch the process environment and the clock: time in another
// zone, environment variables behind the configured allow-lists, the wall
// clock, and a line to the debug log.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/wall_clock.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/string_value.h"
#include "packages/core/time_text.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/simulate.h"

namespace {

// Switches the C library's zone to tz for as long as it lives, then puts TZ
// back as it was (unset when it was unset).
class timezone_scope {
 public:
  explicit timezone_scope(const char *tz) {
    if (const char *old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~timezone_scope() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  timezone_scope(const timezone_scope &) = delete;
  timezone_scope &operator=(const timezone_scope &) = delete;

 private:
  std::optional<std::string> saved_;
};

// Whether name is one of the ':'-separated entries of the list in slot.
bool listed(int slot, const char *name) {
  const char *list = CONFIG_STR(slot);
  if (!list || !*list) return false;
  size_t len = std::strlen(name);
  for (const char *p = list;;) {
    const char *end = std::strchr(p, ':');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n == len && std::strncmp(p, name, n) == 0) return true;
    if (!end) return false;
    p = end + 1;
  }
}

}  // namespace

void f_debug_message() {
  debug_message("%s\n", sp->u.string);
  pop_stack();
}

void f_real_time() { push_number(wall_clock_secs()); }

void f_zonetime() {
  int64_t t = sp->u.number;
  bool ok;
  std::string text;
  {
    timezone_scope zone(c_string_arg(sp - 1, 1, "zonetime"));
    text = ctime_text(t, &ok);
  }
  if (!ok) error("bad argument to zonetime.");
  text.resize(string_length_kept(text.data(), text.size()));
  pop_2_elems();
  copy_and_push_string(text.c_str());
}

void f_is_daylight_savings_time() {
  int64_t t = sp->u.number;
  if (t < 0) t = 0;
  int result;
  {
    timezone_scope zone(c_string_arg(sp - 1, 1, "is_daylight_savings_time"));
    auto tt = static_cast<time_t>(t);
    struct tm tm;
    result = localtime_r(&tt, &tm) ? (tm.tm_isdst > 0 ? 1 : 0) : -1;
  }
  pop_2_elems();
  push_number(result);
}

void f_get_os_env() {
  const char *name = c_string_arg(sp, 1, "get_os_env");
  if (!listed(CFG_ALLOWED_OS_ENV, name) && !listed(CFG_WRITABLE_OS_ENV, name)) {
    error("get_os_env: '%s' is not in the 'allowed os environment variables' list.\n", name);
  }
  const char *value = std::getenv(name);
  if (!value) {
    pop_stack();
    push_number(0);
    return;
  }
  // The environment holds whatever bytes the server was started with.
  char *text = outside_string(value, strlen(value));
  pop_stack();
  push_malloced_string(text);
}

void f_set_os_env() {
  svalue_t *arg = sp - st_num_arg + 1;
  const char *name = c_string_arg(&arg[0], 1, "set_os_env");
  const char *value = st_num_arg > 1 ? c_string_arg(&arg[1], 2, "set_os_env") : "";
  if (!listed(CFG_WRITABLE_OS_ENV, name)) {
    error("set_os_env: '%s' is not in the 'writable os environment variables' list.\n", name);
  }
  // An empty value removes the variable.
  int ok = *value ? setenv(name, value, 1) == 0 : unsetenv(name) == 0;
  pop_n_elems(st_num_arg);
  push_number(ok);
}
