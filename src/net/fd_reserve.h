// Descriptors kept back at the top of the open-file range, in two layers.
//
// The server's reserve, clamp(limit / 8, 16, 256), is for what the server
// opens for itself (the master's files, logs, save files, the resolver):
// player connections never take the last of them, or no object could even
// be loaded.
//
// Below it lies room for players, clamp(limit / 4, 16, 1024): descriptors
// that LPC code can keep open across calls (LPC sockets, external
// processes, database handles, asynchronous file requests) stop short of
// both layers, so that objects holding all they may still let players in.
//
// The limit is the soft RLIMIT_NOFILE, read at each call: it can change
// while the process runs.  No limit (RLIM_INFINITY) keeps nothing back.
#pragma once

// The current soft open-file limit, or -1 when there is none.
long open_file_limit();

// The first descriptor number that a player connection may not keep under
// an open-file limit of limit.
long player_fd_ceiling(long limit);

// The least open-file limit under which a player connection given
// descriptor fd is kept (fd stays below player_fd_ceiling).
long least_player_limit(long fd);

// The first descriptor number that a descriptor held by LPC code may not
// keep; negative when the limit is too small to give LPC code any.
long builder_fd_ceiling(long limit);

// True when descriptor fd, just taken for a player connection, still leaves
// the server's reserve free.  The kernel hands out the lowest free number,
// so one at or above the ceiling means that fewer than the reserve are left.
bool fd_leaves_reserve(int fd);

// The same for a descriptor that LPC code will hold: true when it leaves
// both the server's reserve and the players' room free.
bool fd_leaves_builder_reserve(int fd);

// The descriptor the next accept would take now, the lowest free one:
// limit when every descriptor below the open-file limit is taken, -1 when
// it cannot be told (the system's file table is full).
long next_free_fd(long limit);

// For code that opens descriptors it cannot number (a database library):
// true when the next descriptor taken would leave the builders' reserve.
bool builder_fd_available();
