// size calls of a function of the same object.
int add(int a, int b) { return a + b; }

int run(int n) {
  int i, sum;
  for (i = 0; i < n; i++) sum = add(sum, i);
  return sum;
}
