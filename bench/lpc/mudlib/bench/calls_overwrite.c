// The calls of file_calls.c: overwrite.
inherit "/bench/file_calls";

void prepare(int n) {
  make_dir();
  overwrite(0);
}

int run(int n) { return calls((: overwrite :), n); }
