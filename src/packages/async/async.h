// Asynchronous file, directory and database requests: efuns queue them, worker
// threads carry them out on plain memory, and the main loop runs their
// callbacks.  The efuns and workers are async.cc.
#pragma once

// Main thread: runs the callbacks of every finished request, or none once a
// stop is asked.  Posted by the workers as a zero-delay event after each
// request.
void check_reqs();

// The end of the driver: waits for the workers within a fixed bound (about
// half a minute) however the queue moves.  Reads and directory listings not
// yet started are dropped without a callback; writes and statements run, and
// each finished request calls back as it finishes, so that results never
// pile up.  The requests already finished when the end begins call back
// first, all in one evaluation: those left when its limit and grace are
// spent are passed over and counted.  Near the bound running statements are
// interrupted and those still queued dropped; at it the workers still busy
// are given up on with what they hold.  One log line per kind tells what was
// left undone.
void finish_async_requests();
// The shell's end, which runs no more LPC: the same wait under the same
// bound, freeing each finished request without calling back.
void discard_async_requests();
