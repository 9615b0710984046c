// write_file of a text of size bytes, appended to a file and written over
// another, each again and again (about 20 MB in all, at least 4 times): the
// checksum is the number of writes that succeeded.  "write_file_append" and
// "write_file_overwrite" run one of the two alone.
#define APPENDED "/data/appended.txt"
#define OVERWRITTEN "/data/overwritten.txt"

string text;

void prepare(int n) {
  if (file_size("/data") != -2) mkdir("/data");
  text = sprintf("%'x'*s", n, "");
  write_file(APPENDED, "", 1);
  write_file(OVERWRITTEN, text, 1);
}

int rounds(int n) {
  int r = 20000000 / (n || 1);
  return r < 4 ? 4 : r;
}

int appends(int n) {
  int ok;
  for (int i = rounds(n); i > 0; i--) ok += write_file(APPENDED, text);
  return ok;
}

int overwrites(int n) {
  int ok;
  for (int i = rounds(n); i > 0; i--) ok += write_file(OVERWRITTEN, text, 1);
  return ok;
}
