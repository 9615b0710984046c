// Efuns that read the clocks and convert times.  Local time follows the C
// library's time-zone setting of the process.  Seconds are 64-bit
// throughout: nothing wraps in 2038.
#include <algorithm>
#include <ctime>
#include <iomanip>
#include <locale>
#include <new>
#include <sstream>
#include <string>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/wall_clock.h"
#include "packages/core/time_text.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/simulate.h"

std::string ctime_text(int64_t t, bool *ok) {
  static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto tt = static_cast<time_t>(t);
  struct tm tm;
  if (!localtime_r(&tt, &tm)) {
    *ok = false;
    return {};
  }
  // The C library's ctime layout, without its newline; formatted here so a
  // year beyond 9999 cannot overflow a fixed buffer.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %lld", days[tm.tm_wday],
                months[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(tm.tm_year) + 1900);
  *ok = true;
  return buf;
}

// Nanoseconds since the epoch from the wall clock that time() reads.
void f_time_ns() { push_number(wall_clock_ns()); }

void f_time() { push_number(wall_clock_secs()); }

void f_uptime() { push_number(wall_clock_secs() - boot_time); }

// The monotonic clock in nanoseconds: never goes back, and a signed 64-bit
// count of it lasts for centuries of uptime.
void f_perf_counter_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  push_number(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec);
}

void f_ctime() {
  int64_t t;
  if (st_num_arg > 0) {
    t = sp->u.number;
    pop_stack();
  } else {
    t = wall_clock_secs();
  }
  bool ok;
  std::string text = ctime_text(t, &ok);
  if (!ok) text = "ctime failed!";
  copy_and_push_string(text.c_str());
}

void f_localtime() {
  auto t = static_cast<time_t>(sp->u.number);
  pop_stack();
  struct tm tm;
  if (!localtime_r(&t, &tm)) {
    push_undefined();
    return;
  }
  tzset();
  array_t *v = allocate_empty_array(11);
  LPC_INT numbers[] = {tm.tm_sec, tm.tm_min,  tm.tm_hour,
                       tm.tm_mday, tm.tm_mon, static_cast<LPC_INT>(tm.tm_year) + 1900,
                       tm.tm_wday, tm.tm_yday, static_cast<LPC_INT>(timezone)};
  for (int i = 0; i < 9; i++) {
    v->item[i].type = T_NUMBER;
    v->item[i].subtype = 0;
    v->item[i].u.number = numbers[i];
  }
  v->item[9].type = T_STRING;
  v->item[9].subtype = STRING_SHARED;
  v->item[9].u.string = make_shared_string(tzname[tm.tm_isdst > 0 ? 1 : 0]);
  v->item[10].type = T_NUMBER;
  v->item[10].subtype = 0;
  v->item[10].u.number = tm.tm_isdst;
  push_refed_array(v);
}

void f_strftime() {
  int64_t t = sp->u.number;
  if (t <= 0) t = wall_clock_secs();
  auto tt = static_cast<time_t>(t);
  struct tm tm;
  if (!localtime_r(&tt, &tm)) error("Invalid time passed to strftime");
  // The room is "maximum string length" bytes, the NUL included; most texts
  // fit a small buffer, tried first.
  const char *format = (sp - 1)->u.string;
  auto limit = static_cast<size_t>(CONFIG_INT(CFG_MAX_STRING_LENGTH));
  std::string buf(std::min<size_t>(limit, 256), '\0');
  size_t n = std::strftime(buf.data(), buf.size(), format, &tm);
  if (n == 0 && buf.size() < limit && *format) {
    try {
      buf.assign(limit, '\0');
    } catch (const std::bad_alloc &) {
      error("Out of memory for a text of %zu bytes.\n", limit);
    }
    n = std::strftime(buf.data(), buf.size(), format, &tm);
  }
  buf.resize(n);
  pop_2_elems();
  copy_and_push_string(buf.c_str());
}

void f_strptime() {
  struct tm tm {};
  tm.tm_isdst = -1;
  std::istringstream in(sp->u.string);
  in.imbue(std::locale::classic());
  in >> std::get_time(&tm, (sp - 1)->u.string);
  if (in.fail()) error("strptime() parse failed.");
  pop_2_elems();
  push_number(static_cast<int64_t>(mktime(&tm)));
}
