// Bounded string copy for building text in fixed buffers.
#pragma once

// Copies src into [dest, limit) (dest < limit required) and returns the
// position of the NUL it wrote, so calls chain.  A source that does not fit
// is cut to limit - dest - 1 characters and limit - 1 is returned.  With no
// room at all (dest >= limit) nothing is written and dest is returned.
char *strput(char *dest, const char *limit, const char *src);
