#include "base/internal/version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Revision tags of the build, supplied by the build system for this file
// alone, so that a new commit recompiles nothing else.
#ifndef DRIVER_REVISION
#define DRIVER_REVISION "0-0"
#endif

const char *build_version() {
  static char text[64];
  if (!text[0]) {
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char *date = __DATE__;  // "Mmm dd yyyy"
    char month_name[4] = {date[0], date[1], date[2], '\0'};
    const char *m = std::strstr(months, month_name);
    int month = m ? static_cast<int>((m - months) / 3) + 1 : 0;
    std::snprintf(text, sizeof text, "zorvane %.4s%02d%02d-%s", date + 7, month,
                  std::atoi(date + 4), DRIVER_REVISION);
  }
  return text;
}

const char *build_platform() {
#if defined(__linux__)
  return "Linux";
#elif defined(__APPLE__)
  return "Darwin";
#else
  return "POSIX";
#endif
}
