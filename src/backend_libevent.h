// The main loop on the event library: the event base of the process, the
// game-tick timer and the loop itself.  The tick queue is backend.h.
#pragma once

struct event_base;
struct evdns_base;

// The event base of the whole process; created with thread locking so that
// worker threads can post events into it.
extern event_base *g_event_base;
// The asynchronous resolver on g_event_base; null when it could not be made.
extern evdns_base *g_dns_base;

// The event library's own log messages, and those of its resolver, as debug
// lines: errors (severity 3) whenever any debug category is on, everything
// with the category event (resp. dns) on.
void libevent_log(int severity, const char *msg);
void libevent_dns_log(int severity, const char *msg);

// Start-up stage: enables the event library's locking, creates g_event_base
// (printing the method in use) and g_dns_base.  Returns g_event_base, or
// null when the event library cannot make a base.
event_base *init_event_base();

// Runs the main loop on base: resets the tick counter, queues the periodic
// tasks, arms the tick timer and runs until the loop ends, then shuts the
// process down with status -1.
[[noreturn]] void backend(event_base *base);

// The part of backend() that returns: everything up to the end of the loop.
// The tick timer is released when the loop returns.
void backend_loop(event_base *base);
