// The calls of file_calls.c: save.
inherit "/bench/file_calls";

void prepare(int n) {
  make_dir();
  save(0);
}

int run(int n) { return calls((: save :), n); }
