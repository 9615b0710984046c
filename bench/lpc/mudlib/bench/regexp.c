// regexp over the lines of the sscanf benchmark: two patterns per line, one
// anchored at the start and one at the end.  The checksum counts the hits.
string *lines;

void prepare(int n) {
  lines = allocate(n);
  for (int i = 0; i < n; i++) lines[i] = "user" + i + " " + (i * 7 % 1000) + " room" + (i % 97) + " end";
}

int run(int n) {
  int hits;
  foreach (string line in lines) {
    if (regexp(line, "^user[0-9]*3 ")) hits++;
    if (regexp(line, "room[0-9]*7 end$")) hits++;
  }
  return hits;
}
