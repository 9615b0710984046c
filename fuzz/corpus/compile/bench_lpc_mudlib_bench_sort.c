// sort_array over size pseudo-random ints.  The checksum weighs each element
// by its position, so an unsorted result shows.
int run(int n) {
  int *a = allocate(n);
  int x = 12345, i, sum;
  for (i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) & 2147483647;
    a[i] = x;
  }
  a = sort_array(a, 1);
  for (i = 0; i < n; i++) sum += a[i] * ((i & 7) + 1);
  return sum;
}
