// Edit sessions of user connections: started by the ed efun, fed one typed
// line at a time by the connection's command handling, ended by the user's
// q, Q or x, or saved where the master says when the connection closes or
// the user object is destructed.
#pragma once

struct object_t;

// Starts a session for command_giver; write_fn and exit_fn (may be null)
// name callbacks in exit_ob.  restricted 1 forbids other files; scroll_lines
// 0 means the default page.  Raises an LPC error when command_giver is not
// an interactive user without a session.
void ed_start(const char *file, const char *write_fn, const char *exit_fn, int restricted, object_t *exit_ob,
              int scroll_lines);

// The line entry: one typed line for the session of command_giver.
void ed_process_line(const char *line);

// Ends who's session (its exit callback runs).
void free_ed_buffer(object_t *who);

// The emergency save: offers the buffer of who's session to the master's
// "get_save_file_name", writes it there when the answer is a legal path, and
// ends the session.
void save_ed_buffer(object_t *who);
