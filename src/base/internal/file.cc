// Paths on their way to the file system (file.h).
#include "base/internal/file.h"

int legal_path(const char *path) {
  if (!path || path[0] == '/') return 0;

  // Dot components: only the start of the path and the text right after each
  // "/" begin a component.
  for (const char *p = path; p; ) {
    if (p[0] == '.') {
      if (p[1] == '/') return 0;                               // "./"
      if (p[1] == '.' && (p[2] == '/' || p[2] == '\0')) return 0;  // "../" or a final ".."
    }
    const char *slash = p;
    while (*slash && *slash != '/') slash++;
    p = *slash ? slash + 1 : nullptr;
  }

  // A clone number: everything after the first "#" must be decimal digits.
  // Directory listings rely on this: the mark they put on a name that is no
  // UTF-8 ("#x" and hex) keeps it from reaching any file.
  for (const char *p = path; *p; p++) {
    if (*p != '#') continue;
    for (const char *q = p + 1; *q; q++) {
      if (*q < '0' || *q > '9') return 0;
    }
    break;
  }
  return 1;
}

std::string directory_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(path.substr(0, slash));
}
