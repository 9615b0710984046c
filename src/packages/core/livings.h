// The living-name table: livings entered under a name so that find_living
// and find_player reach them.  A fixed-size chained hash table (buckets a
// power of two) with move-to-front on a hit; its chains hold no references.
// Main thread only.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "vm/internal/base/array.h"
#include "vm/internal/base/object.h"

extern uint64_t num_living_names;  // objects in the table
extern uint64_t num_searches;      // lookups
extern uint64_t search_length;     // chain entries visited by lookups

// Allocates the buckets: "living hash table size" rounded up to a power of
// two, the rounded size written back into the configuration.
void init_living_names();
// Clears O_ENABLE_COMMANDS of ob and takes it out of the table.
void remove_living_name(object_t *ob);
// Enters ob under name (a new shared string), at the head of its bucket.
void set_living_name(object_t *ob, const char *name);
// The first living of that name (user: once connected), moved to the head
// of its bucket; hidden ones only when the current object may see them.
object_t *find_living_object(const char *name, int user);
// Every object of the table, bucket by bucket from 0, each chain in order.
std::vector<object_t *> named_living_objects();

// The livings on the object list for which keep(ob) holds, newest first, at
// most max of them: a new array holding a reference to each.  With max below
// INT_MAX the array is one LPC code sees (its size checked, a failed
// allocation an LPC error); with INT_MAX it is the driver's own list.
template <class Keep>
array_t *living_objects(Keep keep, int max) {
  int n = 0;
  for (object_t *ob = obj_list; ob && n < max; ob = ob->next_all) {
    if ((ob->flags & O_ENABLE_COMMANDS) && keep(ob)) n++;
  }
  array_t *result = max < INT_MAX ? allocate_empty_array(n)
                    : n ? int_allocate_empty_array(static_cast<unsigned>(n)) : &the_null_array;
  for (int i = 0; i < n; i++) result->item[i] = const0;
  // Held while the references are counted in: a refused one frees it.
  array_hold_t held(result);
  int i = 0;
  for (object_t *ob = obj_list; ob && i < n; ob = ob->next_all) {
    if (!((ob->flags & O_ENABLE_COMMANDS) && keep(ob))) continue;
    add_ref(ob, "living_objects");
    result->item[i].type = T_OBJECT;
    result->item[i].u.ob = ob;
    i++;
  }
  return held.hand_over();
}
