// Paths on their way to the file system: the rule applied to every path
// that reaches it on behalf of LPC code, and to the include directories;
// and the directory that holds a path.
#pragma once

#include <string>
#include <string_view>

// 1 when path is acceptable, else 0.  Refused: null, absolute paths, "." or
// ".." components followed by "/", ".." as the last component, and a "#"
// followed by anything but decimal digits.  No side effects.
int legal_path(const char *path);

// The directory that holds path's last part: "." for a bare name, "/" for
// one at the root.
std::string directory_of(std::string_view path);
