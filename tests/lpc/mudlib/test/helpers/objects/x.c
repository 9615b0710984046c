// Bottom of the inheritance fixtures.
int x_value = 1;
protected int guarded() { return 1; }
int open_x() { return x_value; }
