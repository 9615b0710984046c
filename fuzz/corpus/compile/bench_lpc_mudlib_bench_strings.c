// String building: size appends to a line buffer that is flushed to an
// array every 1024 characters; the lines are joined at the end.  The
// checksum is the length of the joined text.
int run(int n) {
  string line = "", *lines = ({});
  int i;
  for (i = 0; i < n; i++) {
    line += sprintf("%d:%d,", i, i * 3);
    if (strlen(line) >= 1024) {
      lines += ({ line });
      line = "";
    }
  }
  lines += ({ line });
  return strlen(implode(lines, ""));
}
