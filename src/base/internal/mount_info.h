// What /proc/self/mountinfo tells of a mount: for an overlay, where it is
// mounted and where its upper layer and work directory lie.
//
// A line reads "id parent major:minor root mount-point options [tags] -
// type source super-options", a space, tab, newline or backslash in any
// field written as a backslash and three octal digits (a comma too in the
// super options, whose options a plain comma parts).  An overlay's layer
// directories show as given at its mount, each with the overlay's own
// escapes (a backslash before a character it takes literally), so a
// directory named relatively shows relatively.
#pragma once

#include <cstdint>
#include <string>

struct overlay_dirs_t {
  std::string upper;        // upperdir=, unescaped; empty for an overlay with none
  std::string work;         // workdir=, unescaped
  std::string root;         // the overlay's directory at the top of the mount ("/" for its top)
  std::string mount_point;  // where the mount is, as this process sees it
};

// The directories of the overlay mounted with id mount_id (the id statx
// gives as STATX_MNT_ID) in the text of a mountinfo: false when no overlay
// of that id is listed.
bool overlay_dirs_of(const std::string &mountinfo, uint64_t mount_id, overlay_dirs_t *dirs);
