// The clock daemon: the first object the world preloads.  It will keep the
// world's time once the time efuns exist; for now it reports that it runs.
void create() { log_info("the world clock is running"); }
