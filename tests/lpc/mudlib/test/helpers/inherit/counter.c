// Inherited second by calls.c, so that its variables and functions sit at
// offsets in the object; its code calls step(), which the object overrides.
int total;
int step(int n) { return n; }
int count(int n) {
  int i;
  for (i = 1; i <= n; i++) total += step(i);
  return total;
}
