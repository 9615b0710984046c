// The clock daemon: the first object the world preloads.  It keeps the
// world's time in one format, for the log lines the world writes.

void create() { log_info("the world clock is running"); }

// The local time as "YYYY-MM-DD HH:MM:SS", the form of the driver's own
// debug lines.
string stamp() { return strftime("%Y-%m-%d %H:%M:%S", time()); }
