// An object whose one variable the size estimates are tried on.
mixed value;
void set(mixed v) { value = v; }
