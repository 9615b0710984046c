// Bounded string copy.
#include "base/internal/strput.h"

#include <cstring>

char *strput(char *dest, const char *limit, const char *src) {
  if (dest >= limit) return dest;  // no room, not even for the NUL
  size_t room = limit - dest;
  // Look for the NUL only within the room: the source may be longer.
  const void *nul = memchr(src, '\0', room);
  if (nul) {
    size_t n = static_cast<const char *>(nul) - src;
    memcpy(dest, src, n + 1);
    return dest + n;
  }
  memcpy(dest, src, room - 1);
  dest[room - 1] = '\0';
  return dest + room - 1;
}
