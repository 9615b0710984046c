// One connection of the line-echo benchmark: every line goes back.
void logon() {}
void process_input(string line) { write(line + "\n"); }
