// A quicksort written in LPC over 8 arrays of size pseudo-random ints, with
// the same numbers and checksum as sort.c.
void quicksort(int *a, int lo, int hi) {
  int p, i, j, t;
  while (lo < hi) {
    p = a[(lo + hi) / 2];
    i = lo;
    j = hi;
    while (i <= j) {
      while (a[i] < p) i++;
      while (a[j] > p) j--;
      if (i <= j) {
        t = a[i];
        a[i] = a[j];
        a[j] = t;
        i++;
        j--;
      }
    }
    // Recurse into the smaller side so the depth stays logarithmic.
    if (j - lo < hi - i) {
      quicksort(a, lo, j);
      lo = i;
    } else {
      quicksort(a, i, hi);
      hi = j;
    }
  }
}

int run(int n) {
  int x = 12345, i, k, sum;
  int *a;
  for (k = 0; k < 8; k++) {
    a = allocate(n);
    for (i = 0; i < n; i++) {
      x = (x * 1103515245 + 12345) & 2147483647;
      a[i] = x;
    }
    quicksort(a, 0, n - 1);
    for (i = 0; i < n; i++) sum += a[i] * ((i & 7) + 1);
  }
  return sum;
}
