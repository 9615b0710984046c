// The input of the pattern-matching benchmarks, built in prepare() outside
// the timing: size lines "user<i> <i*7 % 1000> room<i % 97> end".
string *lines;

void prepare(int n) {
  lines = allocate(n);
  for (int i = 0; i < n; i++) lines[i] = "user" + i + " " + (i * 7 % 1000) + " room" + (i % 97) + " end";
}
