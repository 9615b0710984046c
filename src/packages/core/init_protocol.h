// Making an object living and the "init" protocol: when an object arrives
// somewhere, or becomes living, "init" is called between it and the objects
// around it, with the living party as command giver, so that each can give
// the living its actions.  Main thread only.
#pragma once

struct object_t;

// The "init" calls after item was placed in dest: dest's with item as giver
// (item living), then for each other object of dest in inventory order
// item's with it as giver (it living) and its with item as giver (item
// living), then item's with dest as giver (dest living).  Raises the init
// protocol's errors when a call destructs or moves the objects walked.
void setup_new_commands(object_t *dest, object_t *item);
// The current object becomes living (enable 1; with call_init or the
// configuration's "enable_commands call init", "init" runs with its
// environment and inventory) or stops being one (enable 0: every action
// given to it by its surroundings goes).
void enable_commands(int enable, int call_init);
