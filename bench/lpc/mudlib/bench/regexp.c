// regexp over the log lines: two patterns per line, one anchored at the
// start and one at the end.  The checksum counts the hits.
inherit "/bench/helper/log_lines";

int run(int n) {
  int hits;
  foreach (string line in lines) {
    if (regexp(line, "^user[0-9]*3 ")) hits++;
    if (regexp(line, "room[0-9]*7 end$")) hits++;
  }
  return hits;
}
