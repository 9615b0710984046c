// The path rule applied to every path that reaches the file system on behalf
// of LPC code, and to the include directories.
#pragma once

// 1 when path is acceptable, else 0.  Refused: null, absolute paths, "." or
// ".." components followed by "/", ".." as the last component, and a "#"
// followed by anything but decimal digits.  No side effects.
int legal_path(const char *path);
