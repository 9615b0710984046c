// Object save files: one "#/<program>" header line, then one
// "<variable> <saved value text>" line per saved variable (values in the
// text of saved_value.h), optionally gzip-compressed (".o.gz" instead of
// ".o").  Nosave variables and everything reached through a nosave inherit
// are never written and keep their values across a restore.
//
// A name may belong to several saved variables (a program inherited along
// several paths, or two inherited programs that each define it).  Such a
// name gets one line per variable, in layout order and zeros included, and
// a restore gives the n-th line of a name to the n-th saved variable of that
// name, any further line to the last one.  A name held once is written as
// always (a "0" only with SAVE_ZEROS), and a file with a single line for a
// name held several times sets the first of them.
//
// The file is written to a temporary that no name reaches and put in place
// over the save by renaming, as every whole file is replaced
// (file_replace.h), so a reader never sees half a save; a save that fails or
// is interrupted by an error leaves no temporary.  A save with other hard
// links is replaced too, its other names keeping the old save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct object_t;
struct program_t;

// save_object flags.
enum : int {
  SAVE_ZEROS = 1,       // also write variables whose text is "0"
  SAVE_COMPRESSED = 2,  // write "<base>.o.gz", gzip-compressed
};

// Writes ob's save file for the name file (".c", ".lpc" or ".o" dropped,
// ".o" or ".o.gz" added) after the master's valid_write for "save_object".
// 1 saved; 0 for a destructed object or a failed write, rename or close
// (each logged; nothing partial is left).  Raises "Denied write permission in
// save_object().\n", "Could not open /%s for a save.\n" and the nesting error
// of deeply nested values.  The save's other form (".o.gz" beside a plain
// save, ".o" beside a compressed one) is removed once the save's text and
// name are on disk; a failed save leaves it.
int save_object(object_t *ob, const char *file, int flags);

// The whole save text of ob ("#/" program name, newline, variable lines), or
// nullopt when it would not fit into max_len bytes with a closing NUL.
std::optional<std::string> save_object_text(object_t *ob, bool save_zeros, size_t max_len);

// Reads ob's save file ("<base>.o.gz" when it exists, else "<base>.o"),
// both names approved by the master's valid_read for "restore_object"
// before the file system is looked at.  1 when a non-empty file was applied;
// 0 for a destructed object or a missing or empty file.  Without noclear
// every saved variable is cleared first.  Raises the read-permission, read
// error, size and format errors.
int restore_object(object_t *ob, const char *file, int noclear);

// Applies save text (rewritten in place) to ob's variables, line by line;
// raises at the first malformed line, earlier lines staying applied.
// A line naming no saved variable goes to a variable of that name that a
// nosave inherit brings, if any (one declared nosave itself takes no line),
// else to ob's "restore_lost_variable".
void restore_object_from_buff(object_t *ob, char *text, int noclear);

// Sets every saved variable of ob to undefined 0 (nosave ones keep theirs).
void clear_saved_variables(object_t *ob);
