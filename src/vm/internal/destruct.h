// Object destruction: destruct_object takes an object out of the world at
// once and queues it; the periodic sweep later frees its variables and
// actions (destruct2) and drops the reference the object list held.  Once
// many objects (or much that they hold) wait, the sweep also runs at the end
// of the main loop's turn.
// Destructing the master or the simul_efun object loads a fresh copy under
// the same name first.  Main thread only.
#pragma once

struct object_t;

// The inventory object currently asked to "move_or_destruct"; while set,
// only that object may be destructed.  Every error clears it.
extern object_t *restrict_destruct;
// Live hidden objects (flag O_HIDDEN); destruction lowers it.
extern int num_hidden;
// Set whenever an action is removed here, so that the command parser can
// tell that the sentence list changed under a running verb.
extern object_t *illegal_sentence_ob;  // the other object of the removed action
extern int illegal_sentence_action;    // 2 after a removal

// Destructs a live object (applies "on_destruct", empties its inventory
// through "move_or_destruct", replaces a vital object, ...).  On an object
// already destructed it does nothing.  Raises LPC errors: the
// move_or_destruct restriction, and a vital object whose copy fails to load.
void destruct_object(object_t *ob);
// Second phase, run by the sweep: releases variables and actions and drops
// the reference the destruct queue held.
void destruct2(object_t *ob);
// The tick task: queues its next run, then sweeps.
void call_remove_destructed_objects();
// The sweep: performs pending replace_program requests, then runs destruct2
// on every queued object.  Programs without a main loop (the shell, tests)
// call it directly.
void remove_destructed_objects();
// Puts back the vital objects' names saved while a replacement loads; the
// error callback of that load.
void fix_object_names();
