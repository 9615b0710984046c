// sscanf over the log lines.  The checksum adds the two numbers and the
// length of the name of every line that converts fully.
inherit "/bench/helper/log_lines";

int run(int n) {
  string name;
  int a, b, sum;
  foreach (string line in lines) {
    if (sscanf(line, "%s %d room%d end", name, a, b) == 3) sum += a + b + strlen(name);
  }
  return sum;
}
