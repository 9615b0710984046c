// size inserts of the keys "k0".."k<size-1>", then a lookup of each.
int run(int n) {
  mapping m = ([]);
  int i, sum;
  for (i = 0; i < n; i++) m["k" + i] = i;
  for (i = 0; i < n; i++) sum += m["k" + i];
  return sum + sizeof(m);
}
