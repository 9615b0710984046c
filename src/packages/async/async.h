// Asynchronous file, directory and database requests: efuns queue them, worker
// threads carry them out on plain memory, and the main loop runs their
// callbacks.  The efuns and workers are async.cc.
#pragma once

// Main thread: runs the callbacks of every finished request.  Posted by the
// workers as a zero-delay event after each request.
void check_reqs();

// Shutdown: waits until no request is queued and no worker runs, runs the
// finished requests' callbacks once, then waits again for any worker those
// callbacks started.  A wait goes on while requests keep finishing and ends
// after ten seconds in which none did; a worker still busy then is left to
// itself and never calls back.
void finish_async_requests();
// The shell's end, which runs no more LPC: waits in the same way until no
// request is queued and no worker runs, then frees the finished requests
// without calling back.
void discard_async_requests();
