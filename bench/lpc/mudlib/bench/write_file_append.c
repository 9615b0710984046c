// write_file appending a text of size bytes again and again (write_file.c).
inherit "/bench/write_file";

int run(int n) { return appends(n); }
