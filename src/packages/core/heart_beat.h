// Heartbeats: objects whose "heart_beat" function runs every n heartbeat
// cycles.  One cycle is a tick event that requeues itself; two queues hold
// the objects, the cycle walking one and moving the survivors to the other.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct object_t;
struct outbuffer_t;

// One queue entry.  Entries live on the heap and the queues hold pointers to
// them, so an entry keeps its address while the cycles move it from queue to
// queue and the index of live entries can name it.
struct heart_beat_t {
  object_t *ob;  // no reference; null marks an entry switched off (a tombstone)
  int32_t heart_beat_ticks;    // cycles until the next call
  int32_t time_to_heart_beat;  // the interval in cycles
};

// The object whose heart_beat runs, or null.  The driver's error handler
// switches its heart beat off.
extern object_t *g_current_heartbeat_obj;

// One heartbeat cycle (the tick event); queues the next one first.  A stop
// asked meanwhile ends the cycle before the next beat.
void call_heart_beat();
// Switches ob's heart beat on with an interval of n cycles (n < 0 counts as
// 1; intervals beyond what an entry holds are clamped), or off for n = 0.
// Nothing happens to a destructed object.  Constant time on average, however
// many entries the queues hold.
void set_heart_beat(object_t *ob, int64_t n);
// The interval of ob's heart beat, 0 when it has none.
int query_heart_beat(object_t *ob);
// Entries in both queues (switched-off ones included).  With verbose 1 the
// "Heart beat information" block is appended to buf.  Returns the bytes the
// entries take.
int heart_beat_status(outbuffer_t *buf, int verbose);
// The objects of both queues in queue order (the queue being walked first),
// switched-off entries left out.
std::vector<object_t *> heart_beat_objects();
// Empties both queues (shutdown); the number of entries dropped.
int clear_heart_beats();
