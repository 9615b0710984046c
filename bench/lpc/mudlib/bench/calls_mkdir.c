// The calls of file_calls.c: make.
inherit "/bench/file_calls";

void prepare(int n) {
  make_dir();
  make(0);
}

int run(int n) { return calls((: make :), n); }
