// User identities: one interned record per uid name, shared by every object
// with that uid or euid, the root and backbone uids, and the install of uid
// and euid on a newly loaded object.  The efuns getuid, geteuid, seteuid and
// export_uid live in uids.cc.
#pragma once

// One uid; records are never freed, so objects keep plain pointers to them.
struct userid_t {
  char *name;  // shared string, holds one reference
};

// The master's "get_root_uid" and "get_bb_uid" answers; null until the master
// is installed.
extern userid_t *root_uid;
extern userid_t *backbone_uid;

struct object_t;

// The record of that name, made on first use.  Never fails.
userid_t *add_uid(const char *name);
// Installs the root or backbone uid of that name (master installation).
void set_root_uid(const char *name);
void set_backbone_uid(const char *name);
// Frees every record and forgets the root and backbone uids.  Only for a
// process that clears its string table and starts again (the unit tests);
// no object may still point at a record.
void clear_uids();

// Gives a newly loaded ob its uid and euid: "NONAME" without a master; else
// the master's "creator_file" answer for path (ob's name with a leading "/"
// as a counted string; the apply gets a reference of its own), sharing the current
// object's uid and euid when the answer is the current object's uid.  A
// master without "creator_file" raises an LPC error; an answer that is not a
// string, or holds a NUL byte, destructs ob and raises an LPC error.
void give_uid_to_object(object_t *ob, const char *path);
