// size calls into another object, loaded before the timing starts.
object adder;

void prepare(int n) { adder = load_object("/bench/helper/adder"); }

int run(int n) {
  int i, sum;
  for (i = 0; i < n; i++) sum = adder->add(sum, i);
  return sum;
}
