// Inherited first by top.c.
int a1;
private int a2;
int fa(int x, string y) { return x; }
