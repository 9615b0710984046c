// size calls into another object.
int run(int n) {
  object adder = load_object("/bench/helper/adder");
  int i, sum;
  for (i = 0; i < n; i++) sum = adder->add(sum, i);
  return sum;
}
