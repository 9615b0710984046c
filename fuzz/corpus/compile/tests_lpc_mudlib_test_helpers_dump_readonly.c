// An object the master refuses every write (see valid_write in /master.c).
int refuse_writes() { return 1; }

void dump() { dump_prog(this_object()); }
