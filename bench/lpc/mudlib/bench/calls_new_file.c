// The calls of file_calls.c: new_file.
inherit "/bench/file_calls";

void prepare(int n) {
  make_dir();
  new_file(0);
}

int run(int n) { return calls((: new_file :), n); }
