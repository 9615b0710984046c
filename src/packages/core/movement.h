// Moving objects between environments and searching inventories.  Every
// object has at most one environment (`super`) and an inventory (`contains`
// linked through `next_inv`, newest first).  Main thread only.
#pragma once

struct object_t;
struct svalue_t;

// Moves ob into dest: light carried along, actions between ob and its old
// surroundings removed, then the "init" protocol.  Raises the move errors
// (a destructed ob, dest inside ob, ob a shadow, a reset destructing them).
void move_object(object_t *ob, object_t *dest);
// The object that id (a string such as "sword 2", or an object) names in
// env's inventory; without env, around the current object: its inventory,
// then its environment itself, then the environment's inventory.  Null when
// none.  Visibility is the caller's to check.
object_t *present(svalue_t *id, object_t *env);
