// A plain integer loop: the sum of 0..size.
int run(int n) {
  int i, sum;
  for (i = 0; i <= n; i++) sum += i;
  return sum;
}
