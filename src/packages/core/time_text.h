// The C library's ctime text of a time, shared by the time efuns and
// zonetime.
#pragma once

#include <cstdint>
#include <string>

// t in local time as "Thu Jan  1 00:00:00 1970" (no newline); *ok false and
// "" when the time cannot be converted.
std::string ctime_text(int64_t t, bool *ok);
