// Making and renewing objects from native code.
#pragma once

struct object_t;

// A clone of the blueprint `name` (loaded when needed), created with the
// num_arg values on top of the stack (taken); null when there is no such
// blueprint, it is hidden from the current object, or the new object did
// not survive its creation.  Raises "Cannot clone from a clone\n" and the
// missing-euid error.
object_t *clone_object(const char *name, int num_arg);
// Renews ob in place: variables cleared, shadows, living name, heart beat,
// call-outs and light dropped, euid reset to uid, then created again.  Its
// name, environment, inventory and the actions it gave others stay.
void reload_object(object_t *ob);
