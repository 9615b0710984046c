// write_file writing a text of size bytes over a file again and again
// (write_file.c).
inherit "/bench/write_file";

int run(int n) { return overwrites(n); }
