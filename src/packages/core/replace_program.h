// Program replacement and reclaim: replace_program requests that the sweep
// of destructed objects carries out later, outside running LPC code; and
// reclaim_objects, which clears references to destructed objects so they
// can be freed.  Main thread only.
#pragma once

#include <cstdint>

struct object_t;
struct program_t;

// One pending replace_program request.
struct replace_ob_s {
  object_t *ob;         // no reference
  program_t *new_prog;  // an inherited program of ob's; referenced once carried out
  uint16_t var_offset;  // where new_prog's variables start among ob's
  replace_ob_s *next;
};

// Pending requests, newest first; at most one per object.
extern replace_ob_s *obj_list_replace;

// The program inherited (at any depth) by prog whose file name is name, with
// *offset set to where its variables start; null when there is none.
program_t *search_inherited(const char *name, program_t *prog, int *offset);
// Carries out every pending request.
void replace_programs();
// Clears references to destructed objects from every object's variables and
// purges stale call-outs; the number of references cleared.  With is_auto
// (the periodic task) it first queues its next run 30 to 59 seconds ahead.
int reclaim_objects(bool is_auto);
