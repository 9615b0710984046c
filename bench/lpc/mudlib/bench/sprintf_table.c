// sprintf table mode ("%#-80s") over size entries of one line each, laid out
// in columns.  The checksum is the output length.
string text;

void prepare(int n) {
  string *entries = allocate(n);
  for (int i = 0; i < n; i++) entries[i] = "entry" + i;
  text = implode(entries, "\n");
}

int run(int n) { return strlen(sprintf("%#-80s", text)); }
