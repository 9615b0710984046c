// The nodes of the game-tick queue (the queue and its main-loop side are
// backend.h).  Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// A piece of timed work in the tick queue.  The queue links nodes in without
// owning them: the record that embeds a node releases itself from `fire` or
// `discard`, so queueing one costs no allocation.
struct tick_node_t {
  // Ring of a wheel slot or of the batch being run; both null when the node
  // is elsewhere (the far-future heap, or not queued).
  tick_node_t *prev = nullptr;
  tick_node_t *next = nullptr;
  uint64_t due = 0;  // game tick
  uint64_t seq = 0;  // queue order: equal due ticks run in it
  size_t heap_index = SIZE_MAX;  // position in the far-future heap, SIZE_MAX when not there
  void (*fire)(tick_node_t *) = nullptr;     // runs the work; releases the record
  void (*discard)(tick_node_t *) = nullptr;  // releases the record without running it
};

// Queues node due at game tick `due` (an earlier tick: the next tick pass).
// Equal due ticks run in the order queued.  While a tick is paused the node
// waits until that tick is done and is queued then.
void tick_queue_add(tick_node_t *node, uint64_t due);
// Takes node out of the queue if it is in it.
void tick_queue_remove(tick_node_t *node);
