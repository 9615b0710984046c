// The text under which a directory listing gives a name read from disk.
#pragma once

#include <cstddef>
#include <string>

// A name that is UTF-8 and within "maximum string length" is listed as it
// is and reaches its file.  Any other name (a byte of latin-1 from an upload
// or an unpacked archive) is listed as its repair, U+FFFD in place of each
// invalid sequence, marked by "#x" and the invalid bytes in upper-case hex:
// "a" FF "b" lists as "a\uFFFDb#xFF"; a longer one is cut to the whole
// characters that leave room for its mark ("#x" alone for UTF-8).  The
// path check refuses every name with a "#" followed by anything but digits,
// so a marked name reaches no file, also one made after the listing, never
// the file that bears the repaired text; the hex keeps apart names that
// repair alike.  Past the bound the repair is cut, not the mark.
std::string listed_name(const char *p, size_t n);
