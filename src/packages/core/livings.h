// The living-name table: livings entered under a name so that find_living
// and find_player reach them.  A fixed-size chained hash table (buckets a
// power of two) with move-to-front on a hit; its chains hold no references.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct object_t;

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
