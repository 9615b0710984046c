// The gate every file name from LPC code passes before the file system sees
// it: the master's "valid_read"/"valid_write" decide and may rename, then
// the name is made mudlib-relative and checked with legal_path.  Also the
// compiler's hooks into the master for #include.
#pragma once

struct object_t;

// The mudlib-relative name to use, or null when refused.  ob is the object
// on whose behalf the access happens; call_fun names the operation for the
// master ("load_object", "include", "read_file", ...); writeflg nonzero asks
// valid_write.  The text lives in apply_ret_value: valid until the next
// apply or check.  Never raises an LPC error.
const char *check_valid_path(const char *path, object_t *ob, const char *call_fun, int writeflg);
// Installs the compiler's include hooks (the master's "get_include_path" and
// "include_file", and the path check of include candidates).  Idempotent.
void install_include_hooks();
