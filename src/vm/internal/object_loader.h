// Turning an object name into a live object: name normalisation, lookups
// that load on a miss, compiling the source file (loading pending inherits
// first and compiling again), the master's permission and uid calls, virtual
// objects through the master's "compile_object", in-memory sources, the
// present() id matcher and lazy resets.  Every failure is an LPC error.
// Main thread only.
#pragma once

#include <cstddef>
#include <string>

struct object_t;
struct program_t;

// Longest object name load_object accepts, in bytes (longer names are
// refused, never cut); the limit of find_object and inherited names.
constexpr size_t MAX_LOAD_NAME = 399;
constexpr size_t MAX_FIND_NAME = 2047;

// Nesting depth of load_object in this execution; an error leaves it raised,
// so whoever recovers from errors sets it back to 0.
extern int num_objects_this_thread;

// Writes the object name of src into dest (at most size-1 bytes and a NUL):
// leading '/' skipped, runs of '/' collapsed, trailing ".lpc"/".c" removed
// repeatedly.  Always returns 1.
int filename_to_obname(const char *src, char *dest, size_t size);
// The same into a string, without a length limit.
std::string filename_to_obname(const char *src);

// Loads the object of that name (leading '/' and extension optional) from
// its ".lpc" or ".c" file, or asks the master's "compile_object" when there
// is no file.  callcreate nonzero runs "create".  Returns the object, or
// null when there is neither a file nor a virtual object.  The name must
// not be loaded already.
object_t *load_object(const char *name, int callcreate);
// Compiles source as the object `name` (taken unchanged) and creates it,
// running "create".
object_t *load_object_from_source(const char *source, const char *name);
// The loaded object of that name, else load_object(name, 1); null when
// none, or when it was destructed by the time the load returned.
object_t *find_object(const char *name);
// The loaded object of that name or null; never loads.  Names longer than
// MAX_FIND_NAME find nothing.
object_t *find_object2(const char *name);
// Asks the master's "compile_object" for an object of that name.  nargs 0:
// a plain load; nargs >= 1: a clone with nargs-1 creation arguments on the
// stack (taken).  Null when the master gives no object.
object_t *load_virtual_object(const char *name, int nargs);
// "%s#%u": a new clone name for a blueprint name (the counter is shared by
// all clones), in a new malloc'd block that the caller frees.
char *make_new_name(const char *name);
// The first object from `first` along the inventory chain whose "id" apply
// accepts name ("sword 2": the second one accepting "sword"); null when none.
object_t *object_present2(const char *name, object_t *first);
// One compile of the source file at path as the program `progname` of the
// object `name`, without creating anything.  A compile that stops at an
// inherit not loaded yet loads it and gives the marker (program_t *)1: the
// caller compiles again.  Null when the file does not open; a failed
// compile gives its program (or null) with num_parse_error set.  Raises
// "Illegal to inherit self.\n", depth_message (with the "inherit chain
// size" and name) once depth reaches that size, and load errors.
program_t *compile_source_file(const char *path, const std::string &progname, const std::string &name,
                                int depth, const char *depth_message);
// Statistics entries, privileges, uid and euid of a new object (through the
// master).
void init_object(object_t *ob);
// Lazy reset of ob (the caller checked it is due).
void try_reset(object_t *ob);
