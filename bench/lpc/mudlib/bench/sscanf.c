// sscanf over size lines of the form "user<i> <i*7 % 1000> room<i % 97> end",
// built in prepare() outside the timing.  The checksum adds the two numbers
// and the length of the name of every line that converts fully.
string *lines;

void prepare(int n) {
  lines = allocate(n);
  for (int i = 0; i < n; i++) lines[i] = "user" + i + " " + (i * 7 % 1000) + " room" + (i % 97) + " end";
}

int run(int n) {
  string name;
  int a, b, sum;
  foreach (string line in lines) {
    if (sscanf(line, "%s %d room%d end", name, a, b) == 3) sum += a + b + strlen(name);
  }
  return sum;
}
